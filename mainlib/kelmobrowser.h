// The exports of KelmoBrowser.dll: plain cdecl functions with unmangled names
// at the fixed ordinals of KelmoBrowser.def. Texts are UTF-16; results are
// one-byte booleans, 32-bit numbers or returned blocks that the host releases
// with freememory (lists of texts: freememoryarray). No exception leaves an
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
