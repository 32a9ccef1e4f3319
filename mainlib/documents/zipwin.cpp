// The archive handles over Windows files: the portable writer and reader
// get file sinks and sources here, with the clock, the code page and the
// random source of the platform.
#include "zipapi.h"

#include "core/zipreader.h"
#include "core/zipwriter.h"
#include "fileio.h"
#include "textconv.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kb {

namespace {

volatile uint32_t g_writerLastError = 0;
volatile uint32_t g_readerLastError = 0;

constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in file-time units

uint64_t ToU64(const FILETIME& ft) { return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }
FILETIME ToFt(uint64_t v) {
    FILETIME ft;
    ft.dwLowDateTime = DWORD(v);
    ft.dwHighDateTime = DWORD(v >> 32);
    return ft;
}

bool RandomBytes(uint8_t* p, size_t n) {
    return BCryptGenRandom(nullptr, p, ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

// The archive's file behind one buffer: the entries of many small files
// leave in a few large writes, and the fix-up of a local header still in
// the buffer is a move inside it instead of two seeks and three writes.
// Flush writes what is held; the first failed write fails every later one.
class FileSink : public ZipSink {
public:
    explicit FileSink(HANDLE h) : m_h(h), m_buffer(kSinkBuffer) {}
    uint32_t Write(const uint8_t* data, uint32_t count) override {
        if (m_failed) return 0;
        if (count >= kSinkBuffer) {
            if (!Flush()) return 0;
            if (!WriteAll(m_h, data, count)) {
                m_failed = true;
                return 0;
            }
            m_base += count;
            return count;
        }
        if (m_pos + count > kSinkBuffer && !Flush()) return 0;
        std::memcpy(m_buffer.data() + m_pos, data, count);
        m_pos += count;
        m_len = std::max(m_len, m_pos);
        return count;
    }
    bool CanSeek() const override { return true; }
    bool Seek(uint64_t offset) override {
        if (m_failed) return false;
        if (offset >= m_base && offset - m_base <= m_len) {
            m_pos = size_t(offset - m_base);
            return true;
        }
        if (!Flush()) return false;
        return MoveTo(offset);
    }
    // Writes the held bytes; the file's position is the writer's again.
    bool Flush() {
        if (m_failed) return false;
        if (m_len == 0) return true;
        if (!WriteAll(m_h, m_buffer.data(), m_len)) {
            m_failed = true;
            return false;
        }
        const uint64_t at = m_base + m_pos;
        const bool moved = m_pos == m_len || MoveTo(at);
        m_base = at;
        m_pos = m_len = 0;
        return moved;
    }

private:
    static constexpr size_t kSinkBuffer = 256 * 1024;
    bool MoveTo(uint64_t offset) {
        LARGE_INTEGER li;
        li.QuadPart = LONGLONG(offset);
        if (!SetFilePointerEx(m_h, li, nullptr, FILE_BEGIN)) {
            m_failed = true;
            return false;
        }
        m_base = offset;
        return true;
    }

    HANDLE m_h;
    std::vector<uint8_t> m_buffer;
    uint64_t m_base = 0;  // the file offset of the buffer's first byte
    size_t m_pos = 0;     // where the next byte goes in the buffer
    size_t m_len = 0;     // bytes held
    bool m_failed = false;
};

class FileInput : public ZipInput {
public:
    explicit FileInput(HANDLE h) : m_h(h) {}
    int Read(uint8_t* buffer, uint32_t count) override {
        DWORD done = 0;
        if (!ReadFile(m_h, buffer, count, &done, nullptr)) {
            // A pipe whose writer has finished ends the data; anything else is an error.
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        }
        return int(done);
    }

private:
    HANDLE m_h;
};

class FileSource : public ZipByteSource {
public:
    explicit FileSource(HANDLE h) : m_h(h) {
        m_canSeek = GetFileType(h) == FILE_TYPE_DISK;
        LARGE_INTEGER li;
        if (m_canSeek && GetFileSizeEx(h, &li)) m_size = uint64_t(li.QuadPart);
    }
    bool CanSeek() const override { return m_canSeek; }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t count) override {
        if (offset > m_size || count > m_size - offset) return false;
        LARGE_INTEGER li;
        li.QuadPart = LONGLONG(offset);
        if (!SetFilePointerEx(m_h, li, nullptr, FILE_BEGIN)) return false;
        while (count > 0) {
            DWORD done = 0;
            DWORD want = DWORD(std::min<size_t>(count, 1u << 20));
            if (!ReadFile(m_h, buffer, want, &done, nullptr) || done == 0) return false;
            buffer += done;
            count -= done;
        }
        return true;
    }

private:
    HANDLE m_h;
    bool m_canSeek = false;
    uint64_t m_size = 0;
};

struct WriterObject {
    // The archive is written beside its path and takes its place at a
    // close that succeeds: an archive that fails half-way never replaces
    // the file that was there (nor a source named as the archive).
    FileReplacement output;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::unique_ptr<FileSink> sink;
    std::unique_ptr<ZipWriter> writer;
};

struct ReaderObject {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::unique_ptr<FileSource> source;
    ZipArchiveReader reader;
    std::string password;
    bool hasPassword = false;
    std::wstring root;  // ends with '\'
    std::vector<uint8_t> buffer;
};

// Whether the file starts like a Windows or DOS executable: "MZ", and the
// header the offset at 60 points to is PE, NE, LE or MZ. `head` holds the
// first 64 bytes of a file of `size` bytes; *sigAt is where the header's
// signature is to be read, when it is.
bool ExecutableStart(const uint8_t* head, uint64_t size, uint64_t* sigAt) {
    if (size < 64 || head[0] != 0x4D || head[1] != 0x5A) return false;
    *sigAt = Get32(head + 60);
    return *sigAt + 52 < size;
}

bool ExecutableSignature(const uint8_t* sig) {
    const uint32_t v = Get32(sig);
    return v == 0x00004550 || v == 0x0000454E || v == 0x0000454C || v == 0x00005A4D;
}

// The same test over the open file (the file's position is back at 0).
bool LooksExecutable(HANDLE h, uint64_t size) {
    bool result = false;
    uint8_t head[64];
    DWORD got = 0;
    uint64_t at = 0;
    if (size >= 64 && ReadFile(h, head, 64, &got, nullptr) && got == 64 && ExecutableStart(head, size, &at)) {
        LARGE_INTEGER li;
        li.QuadPart = LONGLONG(at);
        uint8_t sig[4];
        if (SetFilePointerEx(h, li, nullptr, FILE_BEGIN) && ReadFile(h, sig, 4, &got, nullptr) && got == 4)
            result = ExecutableSignature(sig);
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    SetFilePointerEx(h, zero, nullptr, FILE_BEGIN);
    return result;
}

// The same test over the bytes read from a file whose size was `size`.
bool LooksExecutable(const std::vector<uint8_t>& bytes, uint64_t size) {
    uint64_t at = 0;
    if (bytes.size() < 64 || !ExecutableStart(bytes.data(), size, &at)) return false;
    return at + 4 <= bytes.size() && ExecutableSignature(bytes.data() + at);
}

FILETIME ToFt(const LARGE_INTEGER& v) { return ToFt(uint64_t(v.QuadPart)); }

// The attributes, times and size of an open disk file. The basic
// information and the size are asked for on their own: the full
// by-handle record (volume serial, index, link count) costs far more per
// file under Wine, which shows when many small files are added.
// The executable bit (0x00400000) is the caller's to add.
uint32_t GetSourceFileInfo(HANDLE h, ZipSourceInfo& info) {
    FILE_BASIC_INFO fi;
    LARGE_INTEGER length;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &fi, sizeof fi) || !GetFileSizeEx(h, &length))
        return kZipCannotOpen;
    const DWORD a = fi.FileAttributes;
    uint32_t ext = a & 0x37;
    ext |= (a & FILE_ATTRIBUTE_DIRECTORY) ? 0x41000000u : 0x81000000u;
    if (!(a & FILE_ATTRIBUTE_READONLY)) ext |= 0x00800000u;
    const uint64_t size = uint64_t(length.QuadPart);
    info.externalAttributes = ext;
    info.size = int64_t(size);
    info.unixModify = FileTimeToUnixTime(ToFt(fi.LastWriteTime));
    info.unixAccess = FileTimeToUnixTime(ToFt(fi.LastAccessTime));
    info.unixCreate = FileTimeToUnixTime(ToFt(fi.CreationTime));
    info.dosDateTime = FileTimeToDos(ToFt(fi.LastWriteTime));
    return kZipOk;
}

void NowInfo(ZipSourceInfo& info) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    info.externalAttributes = 0x80000000u;
    info.size = -1;
    info.unixModify = info.unixAccess = info.unixCreate = FileTimeToUnixTime(now);
    info.dosDateTime = FileTimeToDos(now);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

uint32_t FileTimeToUnixTime(const FILETIME& utc) {
    SYSTEMTIME st;
    uint64_t v = ToU64(utc);
    if (!FileTimeToSystemTime(&utc, &st)) return 0;
    const uint64_t dayPart = (v % 864000000000ull);
    if (st.wYear < 1970) return uint32_t(dayPart / 10000000ull);
    if (st.wYear > 2037) {
        // 2037-12-31 00:00:00 UTC plus the time of day.
        return 2145830400u + uint32_t(dayPart / 10000000ull);
    }
    return uint32_t((v - kUnixEpoch) / 10000000ull);
}

bool UnixTimeToFileTime(uint32_t seconds, FILETIME& utc) {
    if (int32_t(seconds) < 0) return false;
    utc = ToFt(kUnixEpoch + uint64_t(seconds) * 10000000ull);
    return true;
}

uint32_t FileTimeToDos(const FILETIME& utc) {
    SYSTEMTIME st, local;
    FILETIME lft;
    WORD date = 0x21, time = 0;
    // The zone's rules for that date, not today's offset: a summer file
    // keeps its summer wall-clock time.
    if (FileTimeToSystemTime(&utc, &st) && SystemTimeToTzSpecificLocalTime(nullptr, &st, &local)) {
        if (local.wYear < 1980) return 0x00210000u;
        if (local.wYear > 2107) return (uint32_t(0xFF9F) << 16) | 0xBF7D;  // 2107-12-31 23:59:58
        if (SystemTimeToFileTime(&local, &lft) && FileTimeToDosDateTime(&lft, &date, &time))
            return uint32_t(date) << 16 | time;
    }
    return 0x00210000u;
}

bool DosToFileTime(uint32_t dos, FILETIME& utc) {
    FILETIME lft;
    SYSTEMTIME local, st;
    if (!DosDateTimeToFileTime(WORD(dos >> 16), WORD(dos & 0xFFFF), &lft)) return false;
    if (!FileTimeToSystemTime(&lft, &local)) return false;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &st)) return false;
    return SystemTimeToFileTime(&st, &utc) != FALSE;
}

uint32_t ZipWriterLastError() { return g_writerLastError; }
uint32_t ZipReaderLastError() { return g_readerLastError; }

// ---------------------------------------------------------------- writer

ZipHandle* ZipCreate(const wchar_t* path, const char* password) {
    if (!path || !*path) {
        g_writerLastError = kZipCannotOpen;
        return nullptr;
    }
    std::unique_ptr<WriterObject> w(new (std::nothrow) WriterObject());
    if (!w) return nullptr;
    if (!w->output.Open(path)) {
        g_writerLastError = kZipCannotOpen;
        return nullptr;
    }
    w->file = w->output.Handle();
    w->sink.reset(new FileSink(w->file));
    w->writer.reset(new ZipWriter(w->sink.get(), password && *password ? password : nullptr, RandomBytes));
    g_writerLastError = 0;
    return new ZipHandle{2, w.release()};
}

namespace {

// A disk file up to this size is read whole before it is compressed (with
// the file closed again); a larger one, or a pipe or device, is read while
// it is compressed.
constexpr uint64_t kWholeFileLimit = 1u << 20;

// An open file that closes itself; a move hands the handle on.
struct OwnedFile {
    HANDLE h = INVALID_HANDLE_VALUE;

    OwnedFile() = default;
    OwnedFile(OwnedFile&& o) noexcept : h(std::exchange(o.h, INVALID_HANDLE_VALUE)) {}
    OwnedFile& operator=(OwnedFile&& o) noexcept {
        if (this != &o) {
            Close();
            h = std::exchange(o.h, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    ~OwnedFile() { Close(); }
    void Close() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
};

// A source as opened and, when small, read: what the writer needs of it.
struct PreparedSource {
    uint32_t code = kZipOk;  // kZipCannotOpen: not opened, or no information
    OwnedFile file;          // open while not closed yet
    ZipSourceInfo info;
    bool whole = false;          // read whole into `bytes`; else read from `file`
    std::vector<uint8_t> bytes;
    bool readError = false;      // reading failed after `bytes`
    bool hasDeflated = false;    // `deflated` holds the bytes' deflate stream
    ZipDeflated deflated;
};

// The bytes of a source read whole, then its end, or the read error it met
// after them.
class BytesInput : public ZipInput {
public:
    explicit BytesInput(const PreparedSource& p) : m_p(p) {}
    int Read(uint8_t* buffer, uint32_t count) override {
        const size_t left = m_p.bytes.size() - m_at;
        if (left == 0) return m_p.readError ? -1 : 0;
        const size_t k = std::min<size_t>(std::min<size_t>(count, left), 1u << 30);
        std::memcpy(buffer, m_p.bytes.data() + m_at, k);
        m_at += k;
        return int(k);
    }

private:
    const PreparedSource& m_p;
    size_t m_at = 0;
};

// Opens a source, learns its information and reads it when it is a small
// disk file, closing it then. Safe on any thread: it touches nothing but
// the file.
void PrepareSource(const wchar_t* source, PreparedSource& p) {
    p.file.h = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (p.file.h == INVALID_HANDLE_VALUE) {
        p.code = kZipCannotOpen;
        return;
    }
    if (GetFileType(p.file.h) != FILE_TYPE_DISK) {
        NowInfo(p.info);
        return;
    }
    p.code = GetSourceFileInfo(p.file.h, p.info);
    if (p.code != kZipOk) {
        p.file.Close();
        return;
    }
    const uint64_t size = uint64_t(p.info.size);
    if (size > kWholeFileLimit) {
        if (LooksExecutable(p.file.h, size)) p.info.externalAttributes |= 0x00400000u;
        return;
    }
    // Read to the end, as the compressor would: a file that grew since
    // its size was asked for is archived with what it holds now. Without
    // the memory, the file is read while compressed instead.
    size_t have = 0;
    try {
        p.bytes.resize(size_t(size) + 1);
        for (;;) {
            if (p.bytes.size() - have < 4096) p.bytes.resize(p.bytes.size() * 2);
            DWORD got = 0;
            const DWORD asked = DWORD(p.bytes.size() - have);
            if (!ReadFile(p.file.h, p.bytes.data() + have, asked, &got, nullptr)) {
                p.readError = true;
                break;
            }
            have += got;
            // A disk file gives less than asked only at its end: no read
            // more to learn it (one system call a file under Wine).
            if (got < asked) break;
        }
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(p.bytes);
        p.readError = false;
        if (LooksExecutable(p.file.h, size)) p.info.externalAttributes |= 0x00400000u;
        return;
    }
    p.bytes.resize(have);
    p.whole = true;
    if (LooksExecutable(p.bytes, size)) p.info.externalAttributes |= 0x00400000u;
    p.file.Close();
}

// The entry name in the code page with '/' separators, or kZipBadArgument.
uint32_t EntryName(const wchar_t* name, std::string& out) {
    if (!name || !*name) return kZipBadArgument;
    // Separators become '/' on the wide text: in double-byte code pages
    // a '\' byte may be the second half of a character.
    std::wstring wide(name);
    std::replace(wide.begin(), wide.end(), L'\\', L'/');
    // A name is at most 259 characters and 518 bytes in the code page.
    if (wide.size() > 259) return kZipBadArgument;
    std::string ansi = WideToAnsiString(wide);
    if (ansi.empty() || ansi.size() > 518) return kZipBadArgument;
    // A character the code page lacks would come back as its default
    // character or a look-alike: the entry would carry another name.
    // Only a name that converts back to itself is stored.
    if (AnsiToWideString(ansi) != wide) return kZipBadArgument;
    out = std::move(ansi);
    return kZipOk;
}

// The checks every added file passes first, in their order.
// nameCode: what EntryName gave for the entry's name.
uint32_t CheckAdd(ZipHandle* h, uint32_t nameCode, const wchar_t* source) {
    if (!h) return kZipBadArgument;
    if (h->kind != 2) return kZipWrongKind;
    if (static_cast<WriterObject*>(h->object)->writer->StickyError()) return kZipStickyError;
    if (nameCode != kZipOk) return kZipBadArgument;
    if (!source) return kZipBadArgument;
    return kZipOk;
}

uint32_t AddPrepared(ZipHandle* h, const std::string& ansi, const PreparedSource& p) {
    if (p.code != kZipOk) return p.code;
    auto* w = static_cast<WriterObject*>(h->object);
    if (!p.whole) {
        FileInput in(p.file.h);
        return w->writer->Add(ansi, &in, p.info);
    }
    BytesInput in(p);
    return w->writer->Add(ansi, &in, p.info, p.hasDeflated ? &p.deflated : nullptr);
}

// A lock and a condition of the system's own: under Wine they wait on
// the address without a round trip to the server, which the threads
// library's semaphores take on every hand-over.
struct SlimLock {
    SRWLOCK srw = SRWLOCK_INIT;
    void lock() { AcquireSRWLockExclusive(&srw); }
    void unlock() { ReleaseSRWLockExclusive(&srw); }
};

struct SlimCondition {
    CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
    void wait(std::unique_lock<SlimLock>& held) { SleepConditionVariableSRW(&cv, &held.mutex()->srw, INFINITE, 0); }
    template <class Ready>
    void wait(std::unique_lock<SlimLock>& held, Ready ready) {
        while (!ready()) wait(held);
    }
    void notify_all() { WakeAllConditionVariable(&cv); }
};

// Opens, reads and compresses the sources on a few worker threads, a
// bounded distance ahead of the writer, which takes them in their order.
// Under Wine opening, the first use and closing of a file each wait for the
// server; those waits and the compression overlap when several sources are
// in hand at once, and the writer is left with writing. A writer waiting
// for its next source prepares the next unclaimed one instead, which with
// no workers is every source in its turn. The workers are joined, and what
// they opened closed, before the object goes.
class SourceReadAhead {
public:
    // compress[i]: source i's entry is deflated, so it may be compressed ahead.
    SourceReadAhead(const std::vector<std::wstring>& sources, const std::vector<uint8_t>& compress)
        : m_sources(sources), m_compress(compress), m_slots(sources.size()), m_ready(sources.size(), 0) {
        const size_t workers = std::min(WorkerCount(), sources.size() - 1);
        for (size_t k = 0; k < workers; ++k) {
            try {
                m_threads.emplace_back([this] { Run(); });
            } catch (const std::exception&) {
                break;  // fewer workers; with none, each source is read when its turn comes
            }
        }
    }
    ~SourceReadAhead() {
        {
            std::lock_guard<SlimLock> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    // Source i, prepared; sources are taken in their order. While source i
    // is not ready, the writer prepares the next unclaimed source itself
    // rather than wait.
    PreparedSource Next(size_t i) {
        std::unique_lock<SlimLock> lock(m_mutex);
        while (!m_ready[i]) {
            if (m_claimed == i || Room()) {
                const size_t j = m_claimed++;
                lock.unlock();
                PreparedSource p(Prepare(j, m_writerWorkspace));
                lock.lock();
                Store(j, std::move(p));
                continue;
            }
            m_changed.wait(lock);
        }
        PreparedSource p(std::move(m_slots[i]));
        m_ready[i] = 0;
        m_taken = i + 1;
        m_heldBytes -= p.bytes.size() + p.deflated.bytes.size();
        lock.unlock();
        m_changed.notify_all();
        return p;
    }

private:
    static constexpr size_t kAheadFiles = 64;
    static constexpr size_t kAheadBytes = 8u << 20;
    static constexpr size_t kMaxWorkers = 3;

    // One processor is the writer's; more workers than three gain nothing
    // under Wine, whose server answers one request at a time.
    static size_t WorkerCount() {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        const size_t cpus = si.dwNumberOfProcessors;
        return std::max<size_t>(1, std::min(kMaxWorkers, cpus > 1 ? cpus - 1 : 1));
    }

    void Store(size_t j, PreparedSource&& p) {
        m_heldBytes += p.bytes.size() + p.deflated.bytes.size();
        m_slots[j] = std::move(p);
        m_ready[j] = 1;
    }
    bool Room() const {
        return m_claimed < m_sources.size() && m_claimed < m_taken + kAheadFiles && m_heldBytes < kAheadBytes;
    }

    // Source j opened, read whole when small, closed, and compressed when
    // its entry is deflated.
    PreparedSource Prepare(size_t j, DeflateWorkspace& workspace) const {
        PreparedSource p;
        PrepareSource(m_sources[j].c_str(), p);
        if (m_compress[j] && p.code == kZipOk && p.whole && !p.readError)
            p.hasDeflated = DeflateAhead(p.bytes.data(), p.bytes.size(), p.deflated, &workspace);
        return p;
    }

    void Run() {
        DeflateWorkspace workspace;  // each worker's own compressor
        for (;;) {
            size_t j = 0;
            {
                std::unique_lock<SlimLock> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || Room(); });
                if (m_stop) return;
                j = m_claimed++;
            }
            PreparedSource p(Prepare(j, workspace));
            {
                std::lock_guard<SlimLock> lock(m_mutex);
                Store(j, std::move(p));
            }
            m_changed.notify_all();
        }
    }

    const std::vector<std::wstring>& m_sources;
    const std::vector<uint8_t>& m_compress;
    SlimLock m_mutex;
    SlimCondition m_changed;
    std::vector<PreparedSource> m_slots;  // by index, while claimed and not taken
    std::vector<uint8_t> m_ready;         // m_slots[i] holds source i
    size_t m_claimed = 0;                 // sources below are read or being read
    size_t m_taken = 0;                   // sources below went to the writer
    size_t m_heldBytes = 0;               // read and compressed bytes in the slots
    bool m_stop = false;
    DeflateWorkspace m_writerWorkspace;  // for the sources the writer prepares
    std::vector<std::thread> m_threads;
};

}  // namespace

uint32_t ZipAddFile(ZipHandle* h, const wchar_t* name, const wchar_t* source) {
    std::string ansi;
    uint32_t code = CheckAdd(h, EntryName(name, ansi), source);
    if (code == kZipOk) {
        PreparedSource p;
        PrepareSource(source, p);
        code = AddPrepared(h, ansi, p);
    }
    g_writerLastError = code;
    return code;
}

uint32_t ZipAddFiles(ZipHandle* h, const std::vector<std::wstring>& names, const std::vector<std::wstring>& sources) {
    uint32_t code = names.size() == sources.size() ? kZipOk : kZipBadArgument;
    if (code == kZipOk && !sources.empty()) {
        // The entry names first: they tell which sources are deflated.
        std::vector<std::string> ansi(names.size());
        std::vector<uint32_t> nameCodes(names.size());
        std::vector<uint8_t> compress(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            nameCodes[i] = EntryName(names[i].c_str(), ansi[i]);
            compress[i] = nameCodes[i] == kZipOk && !ZipWriter::IsStoredSuffix(ansi[i]);
        }
        SourceReadAhead ahead(sources, compress);
        for (size_t i = 0; i < sources.size() && code == kZipOk; ++i) {
            code = CheckAdd(h, nameCodes[i], sources[i].c_str());
            if (code != kZipOk) break;
            PreparedSource p(ahead.Next(i));
            code = AddPrepared(h, ansi[i], p);
        }
    }
    g_writerLastError = code;
    return code;
}

namespace {

// Finishes the archive and puts it in place when keep is true and every
// byte is written; otherwise the file that was at the path stays.
uint32_t CloseWriter(ZipHandle* h, bool keep) {
    if (!h) return g_writerLastError = kZipBadArgument;
    if (h->kind != 2) return g_writerLastError = kZipWrongKind;
    auto* w = static_cast<WriterObject*>(h->object);
    uint32_t code = w->writer->Finish();
    w->writer.reset();
    if (!w->sink->Flush() && code == kZipOk) code = kZipWriteFailed;
    // A close that fails may have lost the directory: never a success.
    if (keep && code == kZipOk && !w->output.Commit()) code = kZipWriteFailed;
    delete w;   // an archive not put in place is deleted with its object
    delete h;
    g_writerLastError = code;
    return code;
}

}  // namespace

uint32_t ZipClose(ZipHandle* h) { return CloseWriter(h, true); }

uint32_t ZipDiscard(ZipHandle* h) { return CloseWriter(h, false); }

// ---------------------------------------------------------------- reader

ZipHandle* UnzipOpen(const wchar_t* path, const char* password, const wchar_t* root) {
    if (!path || !*path) {
        g_readerLastError = kZipCannotOpen;
        return nullptr;
    }
    std::unique_ptr<ReaderObject> r(new (std::nothrow) ReaderObject());
    if (!r) return nullptr;
    if (password) {
        r->password = password;
        r->hasPassword = true;
    }
    if (root && *root) {
        r->root = root;
    } else {
        wchar_t cwd[MAX_PATH + 1] = {0};
        DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
        if (n == 0 || n >= MAX_PATH) {
            g_readerLastError = kZipCannotOpen;
            return nullptr;
        }
        r->root = cwd;
    }
    // A cut root would name a different folder: refuse it instead.
    if (r->root.size() >= 260) {
        g_readerLastError = kZipBadArgument;
        return nullptr;
    }
    if (!IsSeparator(r->root.back())) r->root += L'\\';
    r->file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (r->file == INVALID_HANDLE_VALUE) {
        g_readerLastError = kZipCannotOpen;
        return nullptr;
    }
    r->source.reset(new FileSource(r->file));
    if (r->reader.Open(r->source.get()) != kInnerOk) {
        CloseHandle(r->file);
        g_readerLastError = kZipCannotOpen;
        return nullptr;
    }
    g_readerLastError = 0;
    return new ZipHandle{1, r.release()};
}

namespace {

uint32_t GetItemWide(ReaderObject* r, int index, ZipItemInfo* out) {
    ZipEntryInfo e;
    uint32_t code = r->reader.GetItem(index, e);
    if (code != kZipOk) return code;
    ZipItemInfo w;
    std::memset(&w, 0, sizeof w);
    w.index = e.index;
    if (index >= 0) {
        // Names flagged as UTF-8 (other tools set the flag) are UTF-8
        // whatever the code page; the others are in the code page.
        if (!e.name.empty())
            MultiByteToWideChar(e.utf8Name ? CP_UTF8 : CP_ACP, 0, e.name.data(), int(e.name.size()), w.name, 259);
        w.attributes = e.windowsAttributes;
        FILETIME t{};
        DosToFileTime(e.dosDateTime, t);
        w.lastAccess = w.creation = w.lastWrite = t;
        if (e.utFlags & 1) UnixTimeToFileTime(e.utModify, w.lastWrite);
        if (e.utFlags & 2) UnixTimeToFileTime(e.utAccess, w.lastAccess);
        if (e.utFlags & 4) UnixTimeToFileTime(e.utCreate, w.creation);
        w.compressedSize = e.compressedSize;
        w.uncompressedSize = e.uncompressedSize;
    }
    if (out) *out = w;
    return kZipOk;
}

bool IsFolderEntry(const ZipItemInfo& info) {
    size_t n = wcslen(info.name);
    return (info.attributes & FILE_ATTRIBUTE_DIRECTORY) || (n > 0 && IsSeparator(info.name[n - 1]));
}

uint32_t ExtractItem(ReaderObject* r, int index, const wchar_t* target) {
    r->reader.CloseItem();
    if (index < 0 || uint32_t(index) >= r->reader.EntryCount()) return kZipBadArgument;
    ZipItemInfo info;
    uint32_t code = GetItemWide(r, index, &info);
    if (code != kZipOk) return code;
    std::wstring name(info.name);
    if (!IsSafeEntryName(name)) return kZipBadArgument;
    if (IsFolderEntry(info)) {
        while (!name.empty() && IsSeparator(name.back())) name.pop_back();
        MakeFolderChain(r->root, name);
        return kZipOk;
    }
    if (!target) return kZipBadArgument;
    std::wstring t(target);
    if (t.size() >= 260) return kZipBadArgument;
    size_t cut = t.find_last_of(L"\\/");
    std::wstring folder = cut == std::wstring::npos ? std::wstring() : t.substr(0, cut);
    if (!folder.empty()) {
        bool relative = !IsSeparator(folder[0]) && !(folder.size() >= 2 && folder[1] == L':');
        if (relative && folder.find(L"../") == std::wstring::npos && folder.find(L"..\\") == std::wstring::npos)
            MakeFolderChain(r->root, folder);
    }
    // The data goes to a temporary file beside the target, which replaces
    // the target only once the whole entry has passed its checks: a wrong
    // password or a damaged entry leaves an existing file as it was. A
    // read-only file or a folder in the way is never replaced.
    const DWORD attributes = info.attributes & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
    FileReplacement out;
    if (!out.Open(t)) return kZipCannotOpen;
    HANDLE f = out.Handle();
    int open = r->reader.OpenItem(index, r->hasPassword ? r->password.c_str() : nullptr);
    if (open == kInnerOk) {
        if (r->buffer.empty()) r->buffer.resize(16384);
        for (;;) {
            bool end = false;
            int got = r->reader.ReadItem(r->buffer.data(), uint32_t(r->buffer.size()), end);
            if (got == kInnerPassword) {
                code = kZipBadPassword;
                break;
            }
            if (got < 0) {
                code = kZipBadData;
                break;
            }
            if (got > 0) {
                DWORD done = 0;
                if (!WriteFile(f, r->buffer.data(), DWORD(got), &done, nullptr) || done != DWORD(got)) {
                    code = kZipWriteFailed;
                    break;
                }
            }
            if (end) {
                SetFileTime(f, &info.creation, &info.lastAccess, &info.lastWrite);
                break;
            }
            if (got == 0) {
                code = kZipBadData;
                break;
            }
        }
        if (r->reader.CloseItem() != kInnerOk && code == kZipOk) code = kZipBadData;
    } else {
        code = open == kInnerBadArchive ? kZipBadHeader : kZipBadData;
    }
    if (code != kZipOk) return code;   // the replacement deletes its temporary file
    // The entry's own attributes are set once the file has its place (a
    // read-only one could not be moved there).
    if (!out.Commit(nullptr, false)) return kZipCannotOpen;
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((attributes & kept) && !SetFileAttributesW(t.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_NORMAL)))
        return kZipCannotOpen;
    return code;
}

}  // namespace

uint32_t UnzipGetItem(ZipHandle* h, int index, ZipItemInfo* info) {
    if (!h) return g_readerLastError = kZipBadArgument;
    if (h->kind != 1) return g_readerLastError = kZipWrongKind;
    return g_readerLastError = GetItemWide(static_cast<ReaderObject*>(h->object), index, info);
}

uint32_t UnzipExtractItem(ZipHandle* h, int index, const wchar_t* target) {
    if (!h) return g_readerLastError = kZipBadArgument;
    if (h->kind != 1) return g_readerLastError = kZipWrongKind;
    return g_readerLastError = ExtractItem(static_cast<ReaderObject*>(h->object), index, target);
}

uint32_t UnzipCheckEntries(ZipHandle* h) {
    if (!h) return g_readerLastError = kZipBadArgument;
    if (h->kind != 1) return g_readerLastError = kZipWrongKind;
    auto* r = static_cast<ReaderObject*>(h->object);
    return g_readerLastError = r->reader.CheckEntrySpans() == kInnerOk ? kZipOk : kZipBadHeader;
}

uint32_t UnzipClose(ZipHandle* h) {
    if (!h) return g_readerLastError = kZipBadArgument;
    if (h->kind != 1) return g_readerLastError = kZipWrongKind;
    auto* r = static_cast<ReaderObject*>(h->object);
    r->reader.CloseItem();
    std::fill(r->password.begin(), r->password.end(), '\0');
    CloseHandle(r->file);
    delete r;
    delete h;
    g_readerLastError = 0;
    return 0;
}

}  // namespace kb
