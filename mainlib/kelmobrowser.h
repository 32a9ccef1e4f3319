// The exports of KelmoBrowser.dll: plain cdecl functions with unmangled names
// at the fixed ordinals of KelmoBrowser.def. Texts are UTF-16; results are
// one-byte booleans, 32-bit numbers or returned blocks (texts and records,
// zero-filled, from the library's own heap) that the host releases with
// freememory. A list of texts comes as one returned text with the items
// joined by "|" (freememory), or as a returned string array whose count is
// the result (freememoryarray with that count). No exception leaves an
// export.
#pragma once

#include <windows.h>

#define KB_API extern "C"

// Returned memory (frame.cpp)
KB_API void freememory(void* block);
KB_API void freememoryarray(void** blocks, int count);

// Files and folders (fileops.cpp)
KB_API bool tvr_filefind(const wchar_t* path);
KB_API int tvr_filelen(const wchar_t* path);
KB_API bool tvr_filecopy(const wchar_t* source, const wchar_t* target, bool failIfExists);
KB_API bool tvr_filedelete(const wchar_t* path);
KB_API bool tvr_createfolder(const wchar_t* path);
KB_API bool tvr_deletefolder(const wchar_t* path);
KB_API void* tvr_getfilestate(const wchar_t* path, bool utc);
KB_API wchar_t* tvr_getfileversion(const wchar_t* path);
KB_API wchar_t* tvr_getfolderlist(const wchar_t* folder, bool includeHidden, bool includeSystem);
KB_API wchar_t* tvr_getfilelist(const wchar_t* folder, const wchar_t* extensions, bool includeHidden,
                                bool includeSystem);

// Dialogs (dialogs.cpp); every text may be NULL or empty for "not given".
KB_API wchar_t* tvr_showfileopendialog(const wchar_t* filter, const wchar_t* initialFolder,
                                       const wchar_t* initialName, const wchar_t* title, bool multiSelect,
                                       HWND owner);
KB_API wchar_t* tvr_showfilesavedialog(const wchar_t* filter, const wchar_t* initialFolder,
                                       const wchar_t* initialName, const wchar_t* title, bool overwritePrompt,
                                       HWND owner);
KB_API wchar_t* tvr_showdirectorydialog(const wchar_t* initialFolder, const wchar_t* title, bool listFiles,
                                        HWND owner);
KB_API void* tvr_showfontdialog(HWND owner, const wchar_t* faceName, int pointSize, int weightCode, bool italic,
                                bool underline, bool strikeOut, COLORREF colour);

// Text files (textfile.cpp): read returns UTF-8 bytes followed by zero bytes.
KB_API void* tvr_fileread(const wchar_t* path, const wchar_t* encoding, bool showDialog, HWND owner);
KB_API bool tvr_filewrite(const wchar_t* path, const wchar_t* text, int mode, const wchar_t* encoding,
                          bool writeMark, HWND owner, const wchar_t* extensionList);

// Ini profiles (profile.cpp). Reads take plain or DES-encrypted files;
// writes and deletions go to plain ini text. NULL or empty names are refused.
KB_API bool tvr_deleteprofilesection(const wchar_t* section, const wchar_t* file);
KB_API bool tvr_deleteprofilekey(const wchar_t* section, const wchar_t* key, const wchar_t* file);
KB_API wchar_t* tvr_readprofilestring(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                      const wchar_t* file);
KB_API bool tvr_writeprofilestring(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                   const wchar_t* file);
// The whole plaintext of an encrypted file; its length in UTF-16 units, 0 on
// failure (*text untouched) and for an empty plaintext (*text an empty text).
KB_API int decrypttvrini(const wchar_t* path, wchar_t** text);

// Base64 (documents/base64_exports.cpp, documents/base64_saveas.cpp)
KB_API bool tvr_base64decode(const wchar_t* sourceFile, const wchar_t* targetFile);
KB_API bool tvr_base64decodeex(const wchar_t* text, const wchar_t* targetPath, int mode, HWND owner);
KB_API char* tvr_base64encode(const wchar_t* sourceFile, const wchar_t* targetFile);
KB_API char* tvr_base64encodeex(const wchar_t* text, const wchar_t* targetFile);

// Compression (documents/compress_exports.cpp)
KB_API wchar_t* tvr_compress(const wchar_t* text, int header);
KB_API wchar_t* tvr_uncompress(const wchar_t* text, int header);
KB_API bool tvr_compressfile(const wchar_t* sources, const wchar_t* target, int mode);
KB_API bool tvr_uncompressfile(const wchar_t* source, const wchar_t* target, int mode);
KB_API bool tvr_compressfileex(const wchar_t* source, const wchar_t* target);
KB_API bool tvr_uncompressfileex(const wchar_t* source, const wchar_t* target);
KB_API bool tvr_compressfilepw(const wchar_t* sources, const wchar_t* archive, const wchar_t* password);
KB_API bool tvr_uncompressfilepw(const wchar_t* archive, const wchar_t* folder, const wchar_t* password);

// Addresses and adapters (network.cpp): records are NetworkAdapterRecords
// (network.h) in one returned block.
KB_API wchar_t* tvr_getlocalipaddress();
KB_API wchar_t* tvr_getlocalmacaddress();
KB_API int tvr_getnetworkadaptorinfo(void** records);

// Printers (printers.cpp): the list is a returned string array (freememoryarray).
KB_API wchar_t* tvr_getsysdefaultprinter();
KB_API wchar_t* tvr_getsysdefaultprintername();
KB_API int tvr_getsysprinter(wchar_t*** names);
KB_API bool tvr_setsysdefaultprinter(const wchar_t* name);

// Machine facts (sysinfo.cpp): folder kinds 1 to 9; memory in kilobytes.
KB_API wchar_t* tvr_getsysfolder(int kind);
KB_API wchar_t* tvr_getcomputername();
KB_API bool tvr_getsysmemorystatus(int* load, int* totalKb, int* availableKb, int* installedKb);

// Sound (sound.cpp): beep, wave files and the master volume (0 to 100).
KB_API bool tvr_beep(int frequency, int durationMs);
KB_API int tvr_playwave(const wchar_t* path, bool loop, bool async);
KB_API bool tvr_setsysmastervolume(int level, bool mute);
KB_API bool tvr_getsysmastervolume(int* level, bool* mute);

// Processes (processes.cpp): records are ProcessEntryRecords (processes.h)
// in one returned block; id 0 means the calling process for the memory usage.
KB_API int tvr_getsysprocessentry(void** records);
KB_API bool tvr_isaliveprocessor(int processId);
KB_API bool tvr_killprocessor(int processId);
KB_API int tvr_getsysmemoryusage(int processId);

// Registry by path (registry.cpp): ROOT\key\value, a trailing backslash for
// the default value. Kind 1 writes the data slot's own number as REG_DWORD,
// kind 4 the wide text it points to as REG_SZ.
KB_API void* tvr_getregistryvalue(const wchar_t* path);
KB_API bool tvr_setregistryvalue(const wchar_t* path, const void* data, int kind);

// HTTP download (download.cpp): true when the local file is up to date
// afterwards (downloaded, or skipped as unchanged); localPath may be NULL
// or empty for a save dialog on the owner.
KB_API bool tvr_httpdownloadfile(const wchar_t* url, const wchar_t* localPath, bool onlyIfChanged, bool setFileTime,
                                 HWND owner);

// Program and URL launching (launch.cpp). Browser index 0..6 picks a browser
// by its App Paths key, any other index the system's default handler (for
// http and https URLs only; other texts start nothing); the
// ex and post forms open a new Internet Explorer window, posting postData
// when it is not empty. winexec answers the process id, winexecex the
// process id or (waitMode 3) the exit code; 0 when nothing started.
KB_API void tvr_gotourl(const wchar_t* url, bool urlEncode, int browserIndex);
KB_API void tvr_gotourlex(const wchar_t* url, const wchar_t* postData, const wchar_t* extraHeaders, bool urlEncode);
KB_API void tvr_gotourlpost(const wchar_t* url, const wchar_t* postData, const wchar_t* extraHeaders, bool urlEncode,
                            const wchar_t* unused, const wchar_t* errorText);
KB_API int tvr_winexec(const wchar_t* path, bool show);
KB_API int tvr_winexecex(const wchar_t* commandLine, bool show, int waitMode);

// Images (documents/image_exports.cpp, documents/emf_exports.cpp): BMP bytes
// or an EMF drawing to JPEG, PNG, GIF or BMP, into a file or base64 text.
KB_API bool tvr_convertimagefile(const unsigned char* data, int length, const wchar_t* targetPath);
KB_API int tvr_convertimagebuffer(const unsigned char* data, int length, const wchar_t* formatWord,
                                  unsigned char quality, bool saveToo, const wchar_t* targetPath,
                                  wchar_t** outText);
KB_API bool tvr_convertemf2imagefile(const wchar_t* emfPath, const wchar_t* targetPath);
KB_API wchar_t* tvr_convertemf2imagebuffer(const wchar_t* emfText, const wchar_t* formatWord);
// Idle timer (idle.cpp): posts WM_APP + 15 with lParam = timerId to owner
// each time the user has been idle for timeoutMs; useHooks 1 watches the
// calling thread's input through hooks, any other value polls the system's
// last-input time. The handle stays valid until the stop (or until the owner
// window is destroyed).
KB_API void* tvr_startvacancytimer(HWND owner, unsigned timerId, unsigned timeoutMs, bool useHooks);
KB_API bool tvr_stopvacancytimer(void* handle);

// Screen magnifier (magnifier.cpp): a lens beside the cursor showing the
// screen around it enlarged by zoom percent (0 or less: 200), and a marker
// around the cursor; the calling thread must keep pumping messages.
KB_API void* tvr_startmagnify(HWND owner, int zoom);
KB_API bool tvr_stopmagnify(void* handle);

// COM self-registration (frame.cpp); standard COM convention.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer();
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer();
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow();

// Spreadsheets through automation (documents/excel_exports.cpp): the read
// result is wide JSON text in a returned block (never NULL); sheet names are
// a returned string array (freememoryarray).
KB_API wchar_t* tvr_readexcel(int firstSheet, int lastSheet, int firstRow, int firstColumn, int rowStep,
                              const wchar_t* password, int rowsPerRecord, int fields, const wchar_t* path,
                              int maxRecords, const wchar_t* extensions, HWND owner);
KB_API bool tvr_saveexcel(const wchar_t* text, const wchar_t* path, int mode, int reopen, HWND owner);
KB_API bool tvr_showexcel(const wchar_t* text, HWND owner);
KB_API int tvr_getexcelsheetcount(const wchar_t* path, const wchar_t* password, HWND owner);
KB_API int tvr_getexcelsheetnames(const wchar_t* path, const wchar_t* password, wchar_t*** names, HWND owner);
