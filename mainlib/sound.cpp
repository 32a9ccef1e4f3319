#include "sound.h"

#include <windows.h>
#include <mmdeviceapi.h>
#include <endpointvolume.h>
#include <mmsystem.h>

#include "fileio.h"
#include "kelmobrowser.h"
#include "returned.h"

namespace kb {

namespace {

long SystemEnumerator(IMMDeviceEnumerator** out) {
    return ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(out));
}

DeviceEnumeratorSource g_enumeratorSource = SystemEnumerator;

int SystemPlayer(const wchar_t* path, unsigned long flags) { return ::PlaySoundW(path, nullptr, flags) ? 1 : 0; }

SoundPlayer g_player = SystemPlayer;

// The volume control of the default render endpoint in the console role;
// every object on the way is released as soon as the next is held.
IAudioEndpointVolume* OpenEndpointVolume() {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // An apartment the thread already has (of either kind) serves as well.
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return nullptr;
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(g_enumeratorSource(&enumerator)) || !enumerator) return nullptr;
    IMMDevice* device = nullptr;
    hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    enumerator->Release();
    if (FAILED(hr) || !device) return nullptr;
    IAudioEndpointVolume* volume = nullptr;
    hr = device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr,
                          reinterpret_cast<void**>(&volume));
    device->Release();
    if (FAILED(hr)) return nullptr;
    return volume;
}

}  // namespace

DeviceEnumeratorSource SetDeviceEnumeratorSource(DeviceEnumeratorSource source) {
    DeviceEnumeratorSource before = g_enumeratorSource;
    g_enumeratorSource = source ? source : SystemEnumerator;
    return before;
}

SoundPlayer SetSoundPlayer(SoundPlayer player) {
    SoundPlayer before = g_player;
    g_player = player ? player : SystemPlayer;
    return before;
}

bool SetMasterVolume(int level, bool mute) {
    if (level < 0 || level > 100) return false;
    IAudioEndpointVolume* volume = OpenEndpointVolume();
    if (!volume) return false;
    HRESULT levelResult = volume->SetMasterVolumeLevelScalar(static_cast<float>(level) / 100.0f, nullptr);
    HRESULT muteResult = volume->SetMute(mute ? TRUE : FALSE, nullptr);
    volume->Release();
    return SUCCEEDED(levelResult) && SUCCEEDED(muteResult);
}

bool GetMasterVolume(int& level, bool& mute) {
    IAudioEndpointVolume* volume = OpenEndpointVolume();
    if (!volume) return false;
    float scalar = 0.0f;
    BOOL muted = FALSE;
    bool ok = SUCCEEDED(volume->GetMasterVolumeLevelScalar(&scalar)) && SUCCEEDED(volume->GetMute(&muted));
    volume->Release();
    if (!ok) return false;
    level = static_cast<int>(scalar * 100.0f);
    mute = muted != FALSE;
    return true;
}

int PlayWaveFile(const wchar_t* path, bool loop, bool async) {
    if (!path || !*path) return g_player(nullptr, SND_ASYNC) ? 1 : 0;
    if (!PathExists(path)) return -1;
    // Always a file: never a sound alias of the same name, never the default
    // sound in place of a file that cannot be played.
    DWORD flags = SND_FILENAME | SND_NODEFAULT;
    if (async) flags |= SND_ASYNC | (loop ? SND_LOOP : 0);
    else flags |= SND_SYNC;
    return g_player(path, flags) ? 1 : 0;
}

}  // namespace kb

using namespace kb;

KB_API bool tvr_beep(int frequency, int durationMs) {
    return Guarded(false, [&] {
        // No sound for no time; and a negative duration, which the system
        // would take as some seven weeks of blocking, is no duration either.
        if (durationMs <= 0) return false;
        return ::Beep(static_cast<DWORD>(frequency), static_cast<DWORD>(durationMs)) != FALSE;
    });
}

KB_API int tvr_playwave(const wchar_t* path, bool loop, bool async) {
    return Guarded(0, [&] { return PlayWaveFile(path, loop, async); });
}

KB_API bool tvr_setsysmastervolume(int level, bool mute) {
    return Guarded(false, [&] { return SetMasterVolume(level, mute); });
}

KB_API bool tvr_getsysmastervolume(int* level, bool* mute) {
    return Guarded(false, [&] {
        if (!level || !mute) return false;
        int l = 0;
        bool m = false;
        if (!GetMasterVolume(l, m)) return false;
        *level = l;
        *mute = m;
        return true;
    });
}
