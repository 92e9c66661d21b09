// messages.h — the texts that more than one program prints.
//   Err_NoMemory    "Недостаточно памяти\n"
//   Err_OpenFile    "Ошибка открытия файла %s\n"   (%s: the file name)
//   Err_ReadFile    "Ошибка чтения файла %s\n"     (%s: the file name)
//   Err_WriteFile   "Ошибка записи файла %s\n"     (%s: the file name)
// Each is a format for conPrint (console.h) and holds code page 866 bytes,
// whatever the console's character set: conPrint converts on the way out.
#pragma once

extern const char Err_NoMemory[];
extern const char Err_OpenFile[];
extern const char Err_ReadFile[];
extern const char Err_WriteFile[];
