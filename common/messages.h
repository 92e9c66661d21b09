// messages.h — the texts that more than one program prints.
//   Err_NoMemory    "Недостаточно памяти\n"
//   Err_OpenFile    "Ошибка открытия файла %s\n"   (%s: the file name)
//   Err_ReadFile    "Ошибка чтения файла %s\n"     (%s: the file name)
//   Err_WriteFile   "Ошибка записи файла %s\n"     (%s: the file name)
//
// They are defined here, where every use sees them, so that the compiler
// checks each use against the format: conPrint(Err_OpenFile, name) with the
// file name, conPuts(Err_NoMemory) for the one without a conversion. Their
// bytes are code page 866 (this header is converted as the sources are, see
// suite_texts); the console shows them as its terminal wants (console.h).
#pragma once

inline constexpr char Err_NoMemory[] = "Недостаточно памяти\n";
inline constexpr char Err_OpenFile[] = "Ошибка открытия файла %s\n";
inline constexpr char Err_ReadFile[] = "Ошибка чтения файла %s\n";
inline constexpr char Err_WriteFile[] = "Ошибка записи файла %s\n";
