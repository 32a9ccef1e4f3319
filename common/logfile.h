// The mechanics both log writers share (the socket libraries' CMyLog and the
// logging library's CLogWriter): where the folder is, how it is made, the
// byte-order mark and byte inversion, and the date before which a file is
// old. What the two keep apart stays with each writer: how the file is opened
// and shared, its name, how a file's date is read, and which error counts as
// "the folder is already there".
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace kb {

// Longest folder or file path a log writer accepts: the platform's classic
// path limit, beyond which the file could not be opened by every reader.
constexpr size_t kMaxLogPath = 260;

// The folder a writer logs into. A setting that holds ":\" anywhere is a full
// path, used as given; any other is taken after the host executable's folder
// with its trailing "\" (so "" names that folder itself).
std::wstring LogFolderFromSetting(const wchar_t* setting);

// What a writer accepts when the system did not create a folder.
enum class ExistingFolder {
    kIsFolder,        // the path names a folder (a drive root answers "access denied", yet is one)
    kAlreadyExists,   // the system's answer was "already exists"
};

// Creates the folder and its parents: every "\" after the first one ends a
// parent. false when the folder is longer than kMaxLogPath or one folder of
// the chain cannot be made.
bool MakeLogFolderChain(const std::wstring& folder, ExistingFolder rule);

// The byte-order mark of a new file: FF FE for UTF-16LE lines, EF BB BF for
// UTF-8 ones, every byte inverted for an inverted file. Returns its size.
size_t LogFileMark(bool utf8, bool inverted, unsigned char out[3]);

// Every byte complemented; dst may be src.
void InvertBytes(unsigned char* dst, const void* src, size_t size);

// Bytes to a stream, inverted or as they are, without allocating.
void WriteLogBytes(FILE* file, const void* data, size_t size, bool inverted);
// The mark to a stream; an inverted mark goes one byte at a time.
void WriteLogMark(FILE* file, bool utf8, bool inverted);

// A date as the number yyyymmdd.
long LogDateNumber(const SYSTEMTIME& date);

// The newest date (yyyymmdd) that counts as old: keepDays whole days of
// 24 hours before now. -1 when it cannot be worked out (nothing is old then).
long LogDateCutoff(const SYSTEMTIME& now, int keepDays);

}  // namespace kb
