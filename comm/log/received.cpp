/*
 * Files received payloads in a TranMap under generated keys and hands each out once. StorePayload
 * builds the object and gives it to the map; TakePayloadText removes it, converts it to a BSTR and
 * deletes it; DeleteUnfetchedPayloads clears what is left. In storing, the lock covers only the
 * map step; in fetching, the lookup and removal.
 */
#include "received.h"

#include "cslock.h"
#include "datakey.h"
#include "loglevel.h"
#include "textconv.h"

namespace kb {

int StorePayload(TranMap& map, CRITICAL_SECTION* lock, CMyLog* log, const StoreLines& lines, const char* data,
                 int length, const wchar_t* senderIp, int senderPort, wchar_t* keyOut) {
    wchar_t key[kDataKeyChars + 1];
    int rc = CreateDataKey(key, kDataKeyChars + 1);
    if (rc != 0) {
        if (log) log->Log(kLevelError, lines.noKey, rc);
        return -1;
    }
    if (log) log->Log(kLevelDebug, lines.key, key);
    CKTcpCommData* obj = new (std::nothrow) CKTcpCommData;
    if (!obj) {
        if (log) log->Log(kLevelError, lines.noObject);
        return -2;
    }
    if (log) log->Log(kLevelDebug, lines.objectMade);
    if (!obj->SetData(data, length)) {
        if (log) log->Log(lines.noPayloadLevel, lines.noPayload, -1);
        delete obj;
        return -3;
    }
    if (senderIp) obj->SetSender(senderIp, senderPort);
    if (log) {
        log->Log(kLevelDebug, lines.setData);
        log->Log(kLevelDebug, lines.added);
    }
    {
        // From here another thread may take and delete obj, so only the local key is used
        // afterwards.
        CsLock g(lock);
        map.SetAt(key, obj);
    }
    // Copies the terminator too, so keyOut needs kDataKeyChars + 1 characters; failures leave it
    // untouched.
    for (size_t i = 0; i <= kDataKeyChars; ++i) keyOut[i] = key[i];
    return 0;
}

BSTR TakePayloadText(TranMap& map, CRITICAL_SECTION* lock, CMyLog* log, const wchar_t* key, int utf8,
                     const wchar_t* afterDelete) {
    const wchar_t* k = key ? key : L"";
    wchar_t* text = nullptr;
    CsLock g(lock);
    CKTcpCommData* obj = map.Take(k);
    if (!obj) {
        g.Release();
        if (log) log->Log(kLevelError, L"GetData> Can't Find Data For pDataKey = %s", k);
        return ::SysAllocString(L"");
    }
    if (log) log->Log(kLevelError, L"GetData> Remove Data From TranMap For pDataKey = %s", k);
    // Take has already removed the entry, so obj belongs to this call alone and the conversion can
    // run unlocked.
    g.Release();
    // Read up to the first zero byte: a payload of ab, 0, cd comes out as ab.
    const char* bytes = obj->m_pData ? obj->m_pData : "";
    text = utf8 == 1 ? Utf8ToWide(bytes) : AnsiToWide(bytes);
    if (log) log->Log(kLevelError, L"GetData> Delete Data Object For pDataKey = %s", k);
    delete obj;
    if (log && afterDelete) log->Log(kLevelError, afterDelete);
    // The caller frees the result with SysFreeString.
    BSTR result = ::SysAllocString(text);
    delete[] text;
    return result;
}

void DeleteUnfetchedPayloads(TranMap& map, CMyLog* log, const wchar_t* owner, const wchar_t* mapName) {
    if (log) log->Log(kLevelInfo, L"~%s> Remain %s Count = %d", owner, mapName, map.GetCount());
    if (map.GetCount() == 0) return;
    map.DeleteAll([&](const std::wstring& key) {
        if (log) log->Log(kLevelInfo, L"~%s> Detele Data Object For Key = %s", owner, key.c_str());
    });
    if (log) log->Log(kLevelInfo, L"~%s> Remove All TranMap Information", owner);
}

}  // namespace kb
