// Compiled with the execution character set CP866: these literals are the
// bytes a DOS console would have shown.
#include "messages.h"

const char Err_NoMemory[] = "Недостаточно памяти\n";
const char Err_OpenFile[] = "Ошибка открытия файла %s\n";
const char Err_ReadFile[] = "Ошибка чтения файла %s\n";
const char Err_WriteFile[] = "Ошибка записи файла %s\n";
