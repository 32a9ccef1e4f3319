/*
 * Fetches one file over HTTP or HTTPS into a local path and keeps the previous local file until
 * the new one is accepted. The exported function at the end drives it: a HEAD request yields a
 * time stamp and a size, which decide whether a GET is needed and then serve as the file's time
 * and the fallback for the length check. Both requests go through one routine that follows
 * redirects itself, and a retry first replaces the session and its connection. While a GET runs,
 * the old file waits under a temporary name in the same folder and is moved back when the transfer
 * or a write fails.
 */
#include "download.h"

#include <oleauto.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/downloadurl.h"
#include "dialogs.h"
#include "fileio.h"
#include "fileops.h"
#include "kelmobrowser.h"
#include "returned.h"
#include "savetarget.h"
#include "textconv.h"

namespace kb {

namespace {

const wchar_t kUserAgent[] = L"TevranBrowser";
// WinINet reads this list up to the null pointer, so the terminator has to stay last.
LPCWSTR kAcceptTypes[] = {L"image/gif",
                          L"image/x-xbitmap",
                          L"image/jpeg",
                          L"image/pjpeg",
                          L"application/x-shockwave-flash",
                          L"application/vnd.ms-excel",
                          L"application/vnd.ms-powerpoint",
                          L"application/msword",
                          L"*/*",
                          nullptr};
// The reload flag takes the answer from the server instead of the local cache; a cached HEAD could
// report an outdated stamp and size.
const DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_KEEP_CONNECTION;
const UINT kReadSize = 10240;

HttpDateFields FieldsOf(const SYSTEMTIME& st) {
    HttpDateFields f;
    f.year = st.wYear;
    f.month = st.wMonth;
    f.day = st.wDay;
    f.hour = st.wHour;
    f.minute = st.wMinute;
    f.second = st.wSecond;
    return f;
}

HttpDateFields NowUtc() {
    SYSTEMTIME st;
    ::GetSystemTime(&st);
    return FieldsOf(st);
}

// True when the file can be written over or deleted as far as its attributes go, including when it
// was not read-only to begin with; false when the attributes cannot be read. Only the one bit is
// dropped: 0x21 (archive and read-only) becomes 0x20.
bool ClearReadOnly(const std::wstring& path) {
    DWORD a = ::GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    if (!(a & FILE_ATTRIBUTE_READONLY)) return true;
    return ::SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY) != FALSE;
}

// Sets the local file aside under a new unique name in its own folder (so
// the move stays on one volume and never meets a file of the user's), by a
// rename only: a copy would be left behind whenever the original cannot be
// deleted. True with the name in backup (and the old file's attributes in
// attrs); true with an empty name when there was no old file; false, with
// the old file where it was and nothing made, when it cannot be moved away.
bool SetAside(const std::wstring& local, std::wstring& backup, DWORD& attrs) {
    backup.clear();
    attrs = ::GetFileAttributesW(local.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return true;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return false;   // a folder is never moved aside or written over
    std::wstring folder = FolderOfPath(local);
    if (folder.empty()) folder = L".";
    // The system writes the folder and a 12-character name into the buffer
    // without checking its size.
    size_t folderChars = folder.size() - (folder.back() == L'\\' ? 1 : 0);
    // Room for the folder, a backslash, 12 name characters and the terminator: 246 + 1 + 12 + 1 =
    // 260. The trailing backslash FolderOfPath leaves is not counted, so "C:\data\" counts as 7.
    if (folderChars > MAX_PATH - 14) return false;
    wchar_t name[MAX_PATH + 1] = {};
    // With 0 as the number the system picks a free name and creates an empty file under it, which
    // reserves the name until the move.
    if (!::GetTempFileNameW(folder.c_str(), L"kbd", 0, name)) return false;
    // The replace flag is needed because the reserved empty file already exists. Without the copy
    // flag the call can only rename, or fail.
    if (!::MoveFileExW(local.c_str(), name, MOVEFILE_REPLACE_EXISTING)) {
        ::DeleteFileW(name);   // made for nothing
        return false;
    }
    backup = name;
    return true;
}

// Puts the old file back at its place as it was, attributes included.
bool PutBack(const std::wstring& backup, const std::wstring& local, DWORD attrs) {
    // The fallback may copy and clears read-only attributes on its way, so the saved attributes
    // are set again afterwards. That last step does not affect the result.
    if (!::MoveFileExW(backup.c_str(), local.c_str(), MOVEFILE_REPLACE_EXISTING) && !MoveFileReplace(backup, local))
        return false;
    ::SetFileAttributesW(local.c_str(), attrs);
    return true;
}

// Other 3xx codes, such as 304, count as final answers, and the callers then reject them for not
// being 200.
bool IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Read when a session is opened and again for each request, so a change also reaches an existing
// CHttpDownload with its next request.
DownloadTimeouts g_timeouts;

}  // namespace

HttpDateFields ParseHttpDate(const std::wstring& text) {
    HttpDateFields f;
    if (SplitHttpDate(text, f)) {
        // A successful split can still leave the month at 0; the current month fills it and the
        // other fields are kept.
        if (f.month == 0) {
            SYSTEMTIME now;
            ::GetLocalTime(&now);
            f.month = now.wMonth;
        }
    } else {
        DATE date = 0;
        SYSTEMTIME st{};
        // The parser takes a non-const pointer, hence the copy. An empty text is no special case,
        // since &copy[0] then points at the terminator.
        std::wstring copy = text;
        if (FAILED(::VarDateFromStr(&copy[0], LOCALE_USER_DEFAULT, 0, &date)) ||
            !::VariantTimeToSystemTime(date, &st))
            return NowUtc();
        f = FieldsOf(st);
    }
    // Both ways of parsing end in this check, so a text that parses into an impossible date also
    // gives the current time.
    return HttpDateFieldsValid(f) ? f : NowUtc();
}

int SetFileTimeFromStamp(const std::wstring& path, const std::wstring& stamp) {
    if (path.empty() || stamp.size() != 14) return -2;
    // Only the success of this query matters: it turns away a path that is missing or unreadable
    // before the stamp is parsed.
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) return -1;
    HttpDateFields f;
    if (!ParseStamp(stamp, f) || !HttpDateFieldsValid(f)) return -1;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(f.year);
    st.wMonth = static_cast<WORD>(f.month);
    st.wDay = static_cast<WORD>(f.day);
    st.wHour = static_cast<WORD>(f.hour);
    st.wMinute = static_cast<WORD>(f.minute);
    st.wSecond = static_cast<WORD>(f.second);
    FILETIME ft;
    if (!::SystemTimeToFileTime(&st, &ft)) return -1;   // the stamp is UTC
    // Asking for attribute access alone lets this work on a read-only file, and full sharing
    // avoids shutting out other users of the file. The backup flag is what allows a folder to be
    // opened too.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    // Null pointers leave the creation and last-access times unchanged.
    BOOL ok = ::SetFileTime(h, nullptr, nullptr, &ft);
    ::CloseHandle(h);
    return ok ? 0 : -1;
}

// The source loses its read-only attribute first, since otherwise the delete after a copy would
// fail. If that attribute cannot be cleared, the target has not been touched yet.
bool MoveFileReplace(const std::wstring& source, const std::wstring& target) {
    if (source.empty() || target.empty() || !PathExists(source.c_str())) return false;
    if (!ClearReadOnly(source)) return false;
    if (PathExists(target.c_str())) {
        if (!ClearReadOnly(target)) return false;
        if (_wremove(target.c_str()) != 0) ::DeleteFileW(target.c_str());
    }
    // MoveFileW does not replace an existing file, which is why the target is removed beforehand.
    // If the removal failed, the rename fails too and the copy below, which may overwrite, gets
    // its chance. After a copy the result is true even if the source could not be deleted.
    if (::MoveFileW(source.c_str(), target.c_str())) return true;
    if (!::CopyFileW(source.c_str(), target.c_str(), FALSE)) return false;
    ::DeleteFileW(source.c_str());
    return true;
}

CHttpDownload::CHttpDownload(const std::wstring& url) : m_strUrl(url) {
    DownloadUrl u;
    if (!SplitDownloadUrl(url, u)) return;   // no session: every request fails without being sent
    m_strServer = u.server;
    m_nPort = u.port;
    m_nSecure = u.secure ? 1 : 0;
    m_strObject = u.object;
    // The object is encoded once here for the first request; Send encodes the object of each
    // redirect target the same way. The result is plain ASCII, so widening it character by
    // character loses nothing.
    std::string wire = EncodeDownloadObject(WideToUtf8String(u.object));
    m_strWire.assign(wire.begin(), wire.end());   // ASCII
    Connect();
}

CHttpDownload::~CHttpDownload() { Disconnect(); }

DownloadTimeouts SetDownloadTimeouts(const DownloadTimeouts& timeouts) {
    DownloadTimeouts old = g_timeouts;
    g_timeouts = timeouts;
    return old;
}

// Overwrites both pointers without freeing them, so Disconnect has to run before any repeated
// call.
void CHttpDownload::Connect() {
    m_pSession = new CInternetSession(kUserAgent, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    m_pSession->SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, g_timeouts.connect);
    m_pSession->SetOption(INTERNET_OPTION_SEND_TIMEOUT, g_timeouts.send);
    m_pSession->SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, g_timeouts.receive);
    m_pConnection = m_pSession->GetHttpConnection(m_strServer.c_str(), m_nPort, nullptr, nullptr);
}

// The connection is closed before the session it was opened from. Clearing the pointers makes a
// second call harmless, such as the destructor's after a retry.
void CHttpDownload::Disconnect() {
    if (m_pConnection) {
        m_pConnection->Close();
        delete m_pConnection;
        m_pConnection = nullptr;
    }
    if (m_pSession) {
        m_pSession->Close();
        delete m_pSession;
        m_pSession = nullptr;
    }
}

// Handles may or may not take their parent's options: every level gets them.
void CHttpDownload::ApplyTimeouts(CHttpConnection* connection, CHttpFile* request) const {
    const DWORD options[3][2] = {{INTERNET_OPTION_CONNECT_TIMEOUT, g_timeouts.connect},
                                 {INTERNET_OPTION_SEND_TIMEOUT, g_timeouts.send},
                                 {INTERNET_OPTION_RECEIVE_TIMEOUT, g_timeouts.receive}};
    for (const auto& o : options) {
        connection->SetOption(o[0], o[1]);
        request->SetOption(o[0], o[1]);
    }
}

CHttpDownload::Sent CHttpDownload::Send(const wchar_t* verb, std::unique_ptr<CHttpConnection>& hop,
                                        std::unique_ptr<CHttpFile>& request, DWORD& status) {
    // The request goes before the connection it was opened on. Callers declare hop before request
    // for the same reason: locals are destroyed in reverse order.
    request.reset();
    hop.reset();
    status = 0;
    if (!m_pConnection) return Sent::NoRequest;
    CHttpConnection* connection = m_pConnection;
    // These copies change with every redirect while the members keep the original address, so a
    // retry starts again from the first URL.
    std::wstring url = m_strUrl, wire = m_strWire;
    bool secure = m_nSecure != 0;
    for (int redirects = 0;; ++redirects) {
        // Redirects are followed here, where the scheme and their number are checked.
        DWORD flags = kRequestFlags | INTERNET_FLAG_NO_AUTO_REDIRECT | (secure ? INTERNET_FLAG_SECURE : 0);
        // The verb stays the same across redirects, so a HEAD remains a HEAD on every hop.
        request.reset(connection->OpenRequest(verb, wire.c_str(), nullptr, 1, kAcceptTypes, L"HTTP/1.1", flags));
        if (!request) return Sent::NoRequest;
        ApplyTimeouts(connection, request.get());
        if (!request->SendRequest()) return Sent::TransferError;
        if (!request->QueryInfoStatusCode(status)) {
            status = 0;
            return Sent::Answered;
        }
        CString location;
        // A redirect without a readable Location is handed back as an answer with its 3xx status.
        if (!IsRedirect(status) || !request->QueryInfo(HTTP_QUERY_LOCATION, location)) return Sent::Answered;
        // The counter starts at 0 for the original request, so ten redirects are followed and an
        // eleventh is refused, after at most 11 requests.
        if (redirects == kMaxRedirects) return Sent::Refused;
        // A relative Location is resolved against the address of the current hop, not the original
        // one, which is why url is updated below.
        std::wstring next = ResolveLocation(url, location.str());
        DownloadUrl u;
        if (!SplitDownloadUrl(next, u)) return Sent::Refused;   // another scheme
        if (secure && !u.secure) return Sent::Refused;           // never from https to the clear
        request.reset();
        hop.reset(m_pSession->GetHttpConnection(u.server.c_str(), u.port, nullptr, nullptr));
        if (!hop) return Sent::NoRequest;
        connection = hop.get();
        url = next;
        // Once a hop is secure it stays so, because the check above refuses any step down: http to
        // https to http ends at the third address.
        secure = u.secure;
        std::string w = EncodeDownloadObject(WideToUtf8String(u.object));
        wire.assign(w.begin(), w.end());   // ASCII
    }
}

int CHttpDownload::QueryRemoteFileInfo(std::wstring& stamp, int64_t& size) {
    // Only a transfer error reaches the second round; every other outcome returns at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            // A transfer error: the second attempt runs on a new session.
            Disconnect();
            Connect();
        }
        if (!m_pConnection) return -1;
        std::unique_ptr<CHttpConnection> hop;
        std::unique_ptr<CHttpFile> request;
        DWORD status = 0;
        Sent sent = Send(L"HEAD", hop, request, status);
        if (sent == Sent::TransferError) continue;
        if (sent == Sent::NoRequest) return -1;
        if (sent == Sent::Refused) return -7;
        // An unreadable status is reported as 0 and has to be tested first, or it would be taken
        // for a status other than 200.
        if (status == 0) return -2;
        if (status != 200) return -5;
        CString modified, length;
        if (!request->QueryInfo(HTTP_QUERY_LAST_MODIFIED, modified)) return -3;
        stamp = FormatStamp(ParseHttpDate(modified.str()));
        int64_t value = 0;
        if (!request->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, length) || !ParseContentLength(length.str(), value))
            return -4;
        // size is written only on success, whereas stamp has already changed when the length turns
        // out to be missing.
        size = value;
        return 0;
    }
    return -9;
}

int CHttpDownload::Download(const std::wstring& localPath, const std::wstring& stamp, int64_t headSize,
                            bool setFileTime) {
    bool setAsideDone = false;   // the old file was dealt with (set aside, or there was none)
    bool wroteLocal = false;     // the file at localPath is one this call wrote
    std::wstring backup;         // where the old file waits; empty when there is none
    DWORD oldAttrs = 0;          // the old file's attributes, given back with it
    // Does nothing while no old file is set aside. The partial new file is deleted first to free
    // the name, and only if this call wrote it. backup keeps its name when putting back fails, as
    // the old file is then still there.
    auto restore = [&] {
        if (backup.empty()) return;
        if (wroteLocal) ::DeleteFileW(localPath.c_str());
        if (PutBack(backup, localPath, oldAttrs)) backup.clear();
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool last = attempt == 1;
        if (last) {
            Disconnect();
            Connect();
        }
        if (!m_pConnection) {
            restore();
            return -1;
        }
        std::unique_ptr<CHttpConnection> hop;
        std::unique_ptr<CHttpFile> request;
        DWORD status = 0;
        Sent sent = Send(L"GET", hop, request, status);
        if (sent == Sent::Refused) {
            restore();
            return -7;
        }
        if (sent == Sent::NoRequest) {
            // Unlike the HEAD request, a GET is also repeated when no request could be made or the
            // status is not 200. A refused redirect is not repeated.
            if (!last) continue;
            restore();
            return -1;
        }
        if (sent == Sent::TransferError) {
            if (!last) continue;
            restore();
            return -6;
        }
        if (status != 200) {
            if (!last) continue;
            restore();
            return -2;
        }
        // The response's own length when it gives one that is a number;
        // otherwise the size HEAD announced.
        int64_t expected = headSize;
        CString length;
        int64_t value = 0;
        if (request->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, length) && ParseContentLength(length.str(), value))
            expected = value;

        MakeFolderOf(localPath);   // a failure shows when the file is created
        // The old file is touched only after a 200 answer, and only once: a second pass must not
        // take the first attempt's partial file for the user's old one.
        if (!setAsideDone) {
            if (!SetAside(localPath, backup, oldAttrs)) return -3;   // the old file stays where it is
            setAsideDone = true;
        } else if (wroteLocal) {
            ::DeleteFileW(localPath.c_str());   // what the first attempt wrote
            wroteLocal = false;
        }

        HANDLE file = ::CreateFileW(localPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            restore();
            return -3;
        }
        wroteLocal = true;
        std::vector<char> buf(kReadSize);
        int64_t total = 0;
        bool transferError = false, writeError = false;
        // A read of 0 bytes marks the end of the body. With 25000 bytes and full buffers the reads
        // give 10240, 10240 and 4520, then 0.
        for (;;) {
            UINT got = 0;
            if (!request->Read(buf.data(), kReadSize, got)) {
                transferError = true;
                break;
            }
            if (got == 0) break;
            if (!WriteAll(file, buf.data(), got)) {
                writeError = true;
                break;
            }
            total += got;
        }
        ::CloseHandle(file);
        request->Close();
        // The file handle is closed by now, which restore relies on: a file opened without sharing
        // cannot be deleted or replaced while it is open. A write failure is not retried.
        if (writeError) {
            restore();
            return -3;
        }
        if (transferError) {
            if (!last) continue;
            restore();
            return -6;
        }
        // A connection that closes early can look like a normal end of the body; comparing lengths
        // catches it. If 25000 bytes were expected and 20480 arrived, the old file comes back.
        if (total != expected) {
            restore();
            return -4;
        }
        if (setFileTime && SetFileTimeFromStamp(localPath, stamp) < 0) return -5;   // the old file stays aside
        // The rename kept the old file's attributes, and DeleteFileW refuses a read-only file.
        if (!backup.empty()) {
            ClearReadOnly(backup);
            ::DeleteFileW(backup.c_str());
        }
        return 0;
    }
    restore();
    return -6;
}

}  // namespace kb

using namespace kb;

KB_API bool tvr_httpdownloadfile(const wchar_t* url, const wchar_t* localPath, bool onlyIfChanged, bool setFileTime,
                                 HWND owner) {
    return Guarded(false, [&] {
        std::wstring address = url ? url : L"";
        CHttpDownload download(address);
        std::wstring stamp;
        int64_t size = 0;
        // The server is asked before any dialog appears, so an unreachable address fails without
        // bothering the user for a name.
        if (download.QueryRemoteFileInfo(stamp, size) < 0) return false;

        std::wstring local = localPath ? localPath : L"";
        if (local.empty()) {
            RestoreOwnerWindow(owner);
            std::wstring proposed = GetFileNameFromPath(address);
            CFileDlg dlg(FALSE, nullptr, proposed.c_str(), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         L"All Files(*.*)|*.*||", owner);
            if (dlg.DoModal() == IDOK) local = dlg.GetPathName().str();
            if (local.empty()) return false;   // cancelled: nothing to write to
        }
        if (onlyIfChanged) {
            FileStateRecord state;
            // Both the time and the size must agree to skip the GET. A file saved without
            // setFileTime carries the time it was written, so it will normally be fetched again.
            if (ReadFileState(local.c_str(), true, state) && std::wstring(state.lastWriteStamp, 14) == stamp.substr(0, 14) &&
                state.size == size)
                return true;
        }
        return download.Download(local, stamp, size, setFileTime) == 0;
    });
}
