// Beep, wave files and the master volume. Wave files (written by Python's
// wave module) play on an ALSA null device, as HOME's .asoundrc sets it up
// for the run; the volume is read and refused by Wine's real endpoint there,
// and a recording stand-in for the audio endpoint, supplied through the
// library's enumerator source, answers where the real one cannot.
#include <gtest/gtest.h>

#include <windows.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <mmsystem.h>

#include <string>
#include <vector>

#include "kelmobrowser.h"
#include "sound.h"
#include "testkit.h"

namespace {

// Calls the functions through the loaded library's exports. Members are initialised in the order
// they are declared, so `lib` must stay first: the other initialisers use it.
struct Api {
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_beep) beep = KB_EXPORT(lib, tvr_beep);
    decltype(&tvr_playwave) play = KB_EXPORT(lib, tvr_playwave);
    decltype(&tvr_setsysmastervolume) setVolume = KB_EXPORT(lib, tvr_setsysmastervolume);
    decltype(&tvr_getsysmastervolume) getVolume = KB_EXPORT(lib, tvr_getsysmastervolume);
};

// The library is loaded at the first call and the same table is used from then on.
Api& api() {
    static Api a;
    return a;
}

// Joins the two parts as they are, without adding a separator.
std::wstring Fixture(const wchar_t* name) { return kbtest::FixtureDir() + name; }

// ---- the recording stand-in for the audio endpoint ----

struct Recording {
    // The calls in the order they arrived, refused ones included, so a test can compare both the
    // order and the number of attempts with a literal list.
    std::vector<std::string> calls;
    // Counts how often an enumerator was asked for, also when that request was made to fail.
    int sources = 0;
    // Raised and lowered by StandIn's constructor and destructor. Any value but zero after a test
    // means a reference was kept.
    long live = 0;  // stand-in objects not yet released
    float scalar = 1.0f;
    BOOL mute = FALSE;
    // Each of these results makes one step of the chain fail: source, endpoint, activation, then
    // the single volume calls. The defaults let everything succeed.
    HRESULT sourceResult = S_OK, endpointResult = S_OK, activateResult = S_OK;
    HRESULT setLevelResult = S_OK, setMuteResult = S_OK, getLevelResult = S_OK, getMuteResult = S_OK;
};
Recording* g_rec = nullptr;

template <typename I>
class StandIn : public I {
public:
    StandIn() { ++g_rec->live; }
    // Virtual because Release deletes through this base class, and the whole derived object must
    // be destroyed.
    virtual ~StandIn() { --g_rec->live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(I)) {
            *out = static_cast<I*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is copied first, because m_refs no longer exists once the object has
        // deleted itself.
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

private:
    // A new object starts with the reference of whoever receives it. Activate,
    // GetDefaultAudioEndpoint and StandInSource therefore pass it out without calling AddRef.
    ULONG m_refs = 1;
};

// Behaves as a volume control only for the scalar level and the mute flag. Most of the other
// methods go through Other, so a call to the wrong setter, such as the decibel one, shows up in
// the recorded list.
class Volume : public StandIn<IAudioEndpointVolume> {
public:
    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override { return Other("SetMasterVolumeLevel"); }
    // The attempt is noted before the result is decided, so a refused level still appears. Four
    // decimals give a stable text: a level of 35 arrives as 0.35 and is recorded as "level
    // 0.3500".
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float level, LPCGUID) override {
        char t[64];
        snprintf(t, sizeof t, "level %.4f", level);
        g_rec->calls.push_back(t);
        // A refused level leaves the old one in place, as with SetMute below.
        if (SUCCEEDED(g_rec->setLevelResult)) g_rec->scalar = level;
        return g_rec->setLevelResult;
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float*) override { return Other("GetMasterVolumeLevel"); }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* level) override {
        g_rec->calls.push_back("get level");
        // When the read is set to fail, the output is not written, so the caller cannot get a
        // usable value from it by accident.
        if (SUCCEEDED(g_rec->getLevelResult)) *level = g_rec->scalar;
        return g_rec->getLevelResult;
    }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override { return Other("channel"); }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override { return Other("channel"); }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, float*) override { return Other("channel"); }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float*) override { return Other("channel"); }
    HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, LPCGUID) override {
        // A non-zero BOOL counts as mute, so the recorded text has just two forms.
        g_rec->calls.push_back(mute ? "mute 1" : "mute 0");
        if (SUCCEEDED(g_rec->setMuteResult)) g_rec->mute = mute;
        return g_rec->setMuteResult;
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override {
        g_rec->calls.push_back("get mute");
        if (SUCCEEDED(g_rec->getMuteResult)) *mute = g_rec->mute;
        return g_rec->getMuteResult;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override { return Other("step"); }
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return Other("step"); }
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return Other("step"); }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override { return Other("hardware"); }
    HRESULT STDMETHODCALLTYPE GetVolumeRange(float*, float*, float*) override { return Other("range"); }

private:
    // Records the unexpected call by name and refuses it. A test that compares the whole list then
    // fails with that name in its message.
    HRESULT Other(const char* what) {
        g_rec->calls.push_back(what);
        return E_NOTIMPL;
    }
};

class Device : public StandIn<IMMDevice> {
public:
    // Hands out a new Volume at each call. The wrong interface is refused, while an unexpected
    // context is only noted and the call goes on, so the extra entry is what makes a comparison of
    // the list fail.
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT*, void** out) override {
        *out = nullptr;
        if (iid != __uuidof(IAudioEndpointVolume)) {
            g_rec->calls.push_back("activate: wrong interface");
            return E_NOINTERFACE;
        }
        if (context != CLSCTX_INPROC_SERVER) g_rec->calls.push_back("activate: not in process");
        if (FAILED(g_rec->activateResult)) return g_rec->activateResult;
        *out = static_cast<IAudioEndpointVolume*>(new Volume);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return E_NOTIMPL; }
};

class Enumerator : public StandIn<IMMDeviceEnumerator> {
public:
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override { return E_NOTIMPL; }
    // Only the render flow in the console role is expected. Another request is noted in the list
    // but still served.
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** out) override {
        *out = nullptr;
        if (flow != eRender || role != eConsole) g_rec->calls.push_back("endpoint: not render/console");
        if (FAILED(g_rec->endpointResult)) return g_rec->endpointResult;
        *out = new Device;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return E_NOTIMPL;
    }
};

// Takes the place of the library's own enumerator source. The request is counted before the
// scripted failure, so even a failed lookup leaves a trace.
long StandInSource(IMMDeviceEnumerator** out) {
    ++g_rec->sources;
    *out = nullptr;
    if (FAILED(g_rec->sourceResult)) return g_rec->sourceResult;
    *out = new Enumerator;
    return S_OK;
}

// Puts the stand-in in place for one test and takes it away again.
class StandInEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        g_rec = &rec;
        // The earlier source is kept so that TearDown can put it back for tests that use the real
        // endpoint.
        before = kb::SetDeviceEnumeratorSource(StandInSource);
    }
    void TearDown() override {
        kb::SetDeviceEnumeratorSource(before);
        EXPECT_EQ(rec.live, 0) << "an object of the endpoint was not released";
        g_rec = nullptr;
    }
    // Googletest makes a new fixture object for each test, so every test starts with a fresh
    // recording.
    Recording rec;
    kb::DeviceEnumeratorSource before = nullptr;
};

using Calls = std::vector<std::string>;

}  // namespace

// ---- master volume through the stand-in ----

TEST_F(StandInEndpoint, SetsLevelThenMuteAndReadsThemBack) {
    ASSERT_TRUE(kb::SetMasterVolume(35, false));
    // Comparing the whole list proves the order, level before mute, and also that no "wrong
    // interface" or "not render/console" note was added.
    EXPECT_EQ(rec.calls, (Calls{"level 0.3500", "mute 0"}));
    // Both variables start with the opposite of what is expected, so a read that writes nothing
    // cannot pass.
    int level = -1;
    bool mute = true;
    ASSERT_TRUE(kb::GetMasterVolume(level, mute));
    // The scalar 0.35 times 100 is truncated: 35 or 34.
    EXPECT_TRUE(level == 35 || level == 34) << level;
    EXPECT_FALSE(mute);
    ASSERT_TRUE(kb::SetMasterVolume(100, true));
    ASSERT_TRUE(kb::GetMasterVolume(level, mute));
    EXPECT_EQ(level, 100);
    EXPECT_TRUE(mute);
    ASSERT_TRUE(kb::SetMasterVolume(0, false));
    ASSERT_TRUE(kb::GetMasterVolume(level, mute));
    EXPECT_EQ(level, 0);
    // Three sets and three reads make six lookups: each call fetches the endpoint anew and keeps
    // nothing from the one before.
    EXPECT_EQ(rec.sources, 6);
}

// The scalar is put straight into the recording, without the setter, so it can take values that no
// whole percentage gives. 0.999 becomes 99.9 and then 99, and 0.019 becomes 1.9 and then 1;
// rounding would give 100 and 2.
TEST_F(StandInEndpoint, ReadLevelIsTruncated) {
    const struct {
        float scalar;
        int level;
    } cases[] = {{0.999f, 99}, {0.5f, 50}, {0.0f, 0}, {0.019f, 1}, {1.0f, 100}};
    for (const auto& c : cases) {
        rec.scalar = c.scalar;
        int level = -1;
        bool mute = true;
        ASSERT_TRUE(kb::GetMasterVolume(level, mute));
        EXPECT_EQ(level, c.level) << c.scalar;
    }
}

// A level outside 0..100 is refused before the endpoint is looked for.
TEST_F(StandInEndpoint, LevelOutOfRangeTouchesNothing) {
    // Covers both neighbours of the range and values far outside it, through the inner function
    // and through the exported one.
    for (int level : {-1, 101, 150, -100, 0x7FFFFFFF}) {
        EXPECT_FALSE(kb::SetMasterVolume(level, false)) << level;
        EXPECT_FALSE(api().setVolume(level, true)) << level;
    }
    EXPECT_EQ(rec.sources, 0);
    EXPECT_TRUE(rec.calls.empty());
}

// Any refusal on the way gives false; both settings are still tried in order.
TEST_F(StandInEndpoint, RefusalsAreFailures) {
    const struct {
        const char* what;
        // A pointer to member lets each row name the step that fails, so one loop can serve all of
        // them.
        HRESULT Recording::*field;
        HRESULT value;
        // The calls that must still have been made. They are empty where the chain breaks before a
        // volume control exists; a refused level, in contrast, is still followed by the mute call.
        Calls setCalls;
    } cases[] = {
        {"level refused", &Recording::setLevelResult, E_NOTIMPL, {"level 0.5000", "mute 1"}},
        {"level invalid", &Recording::setLevelResult, E_INVALIDARG, {"level 0.5000", "mute 1"}},
        {"mute refused", &Recording::setMuteResult, E_ACCESSDENIED, {"level 0.5000", "mute 1"}},
        {"no device", &Recording::endpointResult, HRESULT(0x80070490), {}},
        {"no volume control", &Recording::activateResult, E_NOINTERFACE, {}},
        {"no enumerator", &Recording::sourceResult, REGDB_E_CLASSNOTREG, {}},
    };
    for (const auto& c : cases) {
        // Assigns into the same object, so g_rec stays valid, and clears the failure and the calls
        // of the row before.
        rec = Recording{};
        rec.*(c.field) = c.value;
        EXPECT_FALSE(kb::SetMasterVolume(50, true)) << c.what;
        EXPECT_EQ(rec.calls, c.setCalls) << c.what;
        EXPECT_EQ(rec.live, 0) << c.what;
    }
}

TEST_F(StandInEndpoint, FailedReadWritesNothing) {
    const struct {
        const char* what;
        HRESULT Recording::*field;
    } cases[] = {
        {"level", &Recording::getLevelResult},
        {"mute", &Recording::getMuteResult},
        {"device", &Recording::endpointResult},
        {"enumerator", &Recording::sourceResult},
    };
    for (const auto& c : cases) {
        rec = Recording{};
        rec.*(c.field) = E_FAIL;
        // Marker values that the recording does not hold: its mute flag is false and its level
        // full. In the "mute" row the level read succeeds first, yet -7 must remain, so results
        // may be handed over only after both reads have worked.
        int level = -7;
        bool mute = true;
        EXPECT_FALSE(kb::GetMasterVolume(level, mute)) << c.what;
        EXPECT_EQ(level, -7) << c.what;
        EXPECT_TRUE(mute) << c.what;
        EXPECT_EQ(rec.live, 0) << c.what;
    }
}

// ---- master volume of Wine's real endpoint on the null device ----

TEST(Volume, RealEndpointReadsAndRefusesTheLevel) {
    int level = -1;
    bool mute = true;
    ASSERT_TRUE(api().getVolume(&level, &mute));
    EXPECT_EQ(level, 100);
    EXPECT_FALSE(mute);
    // Wine's endpoint does not implement the level setter: a refusal, not a
    // success.
    EXPECT_FALSE(api().setVolume(35, false));
    // Each output is needed: a null for either one makes the whole call fail, even though the
    // endpoint itself can be read.
    EXPECT_FALSE(api().getVolume(nullptr, &mute));
    EXPECT_FALSE(api().getVolume(&level, nullptr));
}

// Run with an ALSA default device that does not exist.
TEST(NoAudioDevice, VolumeCannotBeReached) {
    // Needs a run of its own. On the null device used by the test above, the same read succeeds
    // and these expectations would fail.
    int level = -7;
    bool mute = true;
    EXPECT_FALSE(api().getVolume(&level, &mute));
    EXPECT_EQ(level, -7);
    EXPECT_TRUE(mute);
    EXPECT_FALSE(api().setVolume(35, false));
}

// ---- beep and wave files ----

TEST(Sound, BeepWithoutDurationMakesNoSound) {
    // A duration of zero or less is reported as false; the last call shows that the same frequency
    // works with a positive one.
    EXPECT_FALSE(api().beep(440, 0));
    EXPECT_FALSE(api().beep(440, -1));
    EXPECT_TRUE(api().beep(440, 30));
}

// Expected results: 1 when the sound was played, started or stopped, 0 when the path exists but
// cannot be played, -1 when nothing is there. The rows run in order, so the empty path comes while
// a loop has been started, and the null calls at the end stop what the later rows leave running.
TEST(Sound, PlayWaveCases) {
    const std::wstring tone = Fixture(L"tone.wav"), shortTone = Fixture(L"short.wav");
    kbtest::TempDir dir;
    const std::wstring notWave = dir / L"notes.wav";
    // The name ends in .wav but the content is plain text, so the 0 expected for it must come from
    // the content.
    ASSERT_TRUE(kbtest::WriteFileBytes(notWave, "this is not a RIFF file\r\n"));
    const struct {
        const wchar_t* what;
        std::wstring path;
        bool loop, async;
        int expected;
    } cases[] = {
        {L"synchronous", tone, false, false, 1},
        {L"synchronous, loop ignored", shortTone, true, false, 1},
        {L"asynchronous", tone, false, true, 1},
        {L"asynchronous loop", shortTone, true, true, 1},
        {L"stop (empty path)", L"", false, false, 1},
        {L"asynchronous loop again", tone, true, true, 1},
        {L"missing file", dir / L"missing.wav", false, false, -1},
        {L"missing file, asynchronous", dir / L"missing.wav", true, true, -1},
        {L"not a wave file", notWave, false, false, 0},
        {L"a folder", dir.path(), false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api().play(c.path.c_str(), c.loop, c.async), c.expected) << kbtest::Narrow(c.what);
    // A NULL path is the stop call, not a refusal.
    EXPECT_EQ(api().play(nullptr, false, false), 1);
    // The loop and asynchronous flags must not change the meaning of a null path.
    EXPECT_EQ(api().play(nullptr, true, true), 1);
}

// What the playing call is asked, seen by a recording player in place of the
// system's: a file, never an alias, and never the default sound instead.
namespace {

struct PlayCall {
    bool hasPath;
    std::wstring path;
    unsigned long flags;
    bool operator==(const PlayCall& o) const { return hasPath == o.hasPath && path == o.path && flags == o.flags; }
};
std::vector<PlayCall>* g_plays = nullptr;

int RecordingPlayer(const wchar_t* path, unsigned long flags) {
    g_plays->push_back({path != nullptr, path ? path : L"", flags});
    return 1;
}

}  // namespace

TEST(Sound, PlayingCallIsAskedForTheFileAndNoDefault) {
    const std::wstring tone = Fixture(L"tone.wav");
    kbtest::TempDir dir;
    const unsigned long file = SND_FILENAME | SND_NODEFAULT;
    const struct {
        const wchar_t* what;
        std::wstring path;
        bool loop, async;
        std::vector<PlayCall> calls;
    } cases[] = {
        {L"synchronous", tone, false, false, {{true, tone, file | SND_SYNC}}},
        {L"synchronous, loop ignored", tone, true, false, {{true, tone, file | SND_SYNC}}},
        {L"asynchronous", tone, false, true, {{true, tone, file | SND_ASYNC}}},
        {L"asynchronous loop", tone, true, true, {{true, tone, file | SND_ASYNC | SND_LOOP}}},
        {L"stop", L"", true, false, {{false, L"", SND_ASYNC}}},
        {L"missing file", dir / L"missing.wav", false, true, {}},
    };
    std::vector<PlayCall> plays;
    g_plays = &plays;
    kb::SoundPlayer before = kb::SetSoundPlayer(RecordingPlayer);
    for (const auto& c : cases) {
        plays.clear();
        kb::PlayWaveFile(c.path.c_str(), c.loop, c.async);
        ASSERT_EQ(plays.size(), c.calls.size()) << kbtest::Narrow(c.what);
        for (size_t i = 0; i < plays.size(); ++i) {
            EXPECT_TRUE(plays[i] == c.calls[i]) << kbtest::Narrow(c.what) << ": flags 0x" << std::hex << plays[i].flags
                                                << ", expected 0x" << c.calls[i].flags;
        }
    }
    kb::SetSoundPlayer(before);
    g_plays = nullptr;
}

// The path is always a file: a sound alias of the same name is not played
// in its place, and neither is the default sound when the file cannot be
// played. Both are set up in the user's sound scheme for the test.
class SoundScheme : public ::testing::Test {
protected:
    static constexpr const wchar_t* kScheme = L"AppEvents\\Schemes\\Apps\\.Default";
    // Registers the tone under the alias and under both default names, so that a wrong fallback
    // would find something to play. `tone` must be set first, since Register writes it.
    void SetUp() override {
        tone = Fixture(L"tone.wav");
        ASSERT_TRUE(Register(L"KbTestAlias"));
        ASSERT_TRUE(Register(L"SystemDefault"));
        ASSERT_TRUE(Register(L".Default"));
        ASSERT_TRUE(WriteProfileStringW(L"Sounds", L"KbTestAlias", tone.c_str()));
        ASSERT_TRUE(WriteProfileStringW(L"Sounds", L"Default", tone.c_str()));
        wchar_t cwd[MAX_PATH];
        // The old directory is saved before the switch. The temporary folder becomes the current
        // one so that a bare name such as "KbTestAlias" resolves to a file in it.
        GetCurrentDirectoryW(MAX_PATH, cwd);
        oldCwd = cwd;
        ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    }
    // The directory is switched back first, because Windows does not remove a folder that is a
    // process's current directory, and `dir` is destroyed after this method.
    void TearDown() override {
        SetCurrentDirectoryW(oldCwd.c_str());
        for (const wchar_t* name : {L"KbTestAlias", L"SystemDefault", L".Default"})
            RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(kScheme) + L"\\" + name).c_str());
        // A null value deletes the entry.
        WriteProfileStringW(L"Sounds", L"KbTestAlias", nullptr);
        WriteProfileStringW(L"Sounds", L"Default", nullptr);
    }
    // Writes the tone's path as the default value of both leaf keys and stops at the first
    // failure. The size is given in bytes and includes the terminating null, as REG_SZ data
    // requires.
    bool Register(const wchar_t* name) {
        for (const wchar_t* leaf : {L".Current", L".Default"}) {
            std::wstring key = std::wstring(kScheme) + L"\\" + name + L"\\" + leaf;
            if (RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, tone.c_str(),
                                static_cast<DWORD>((tone.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
                return false;
        }
        return true;
    }
    kbtest::TempDir dir;
    std::wstring tone, oldCwd;
};

TEST_F(SoundScheme, FileNamedLikeAnAliasIsPlayedAsTheFile) {
    // The scheme really plays: the alias itself, asked for as an alias.
    ASSERT_TRUE(PlaySoundW(L"KbTestAlias", nullptr, SND_ALIAS | SND_NODEFAULT | SND_SYNC));
    // The same name now stands for both a working alias and a file that is no sound.
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"KbTestAlias", "not a sound"));
    // 0 means that the file was found and could not be played. A 1 here would mean that the alias
    // had been played in its place.
    EXPECT_EQ(api().play(L"KbTestAlias", false, false), 0);
}

TEST_F(SoundScheme, UnplayableFileGivesNoDefaultSound) {
    // A file that cannot even be opened: the test holds it unshared.
    const std::wstring locked = dir / L"locked.wav";
    // The content is a real tone, so the open handle is the only thing that can stop it from
    // playing.
    ASSERT_TRUE(kbtest::WriteFileBytes(locked, kbtest::ReadFileBytes(tone)));
    // A share mode of 0 makes every other attempt to open the file fail until the handle is
    // closed.
    HANDLE h = CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Not -1, because the file exists even though it cannot be opened, and not 1, because the
    // registered default sound must not step in.
    EXPECT_EQ(api().play(locked.c_str(), false, false), 0);
    EXPECT_EQ(api().play(dir.path().c_str(), false, false), 0);
    CloseHandle(h);
    // With the handle closed the same file plays, which proves that the earlier 0 came from the
    // lock alone.
    EXPECT_EQ(api().play(locked.c_str(), false, false), 1);
}
