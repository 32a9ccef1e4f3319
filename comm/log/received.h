// What the socket libraries share about received payloads: the store step
// that files a payload in the control's TranMap under a new data key, and
// GetData that hands it to the host as a BSTR and forgets it. Each library
// passes the texts of its own log lines.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "commdata.h"
#include "cslock.h"
#include "eventhead.h"
#include "loglevel.h"
#include "mylog.h"
#include "tranmap.h"

namespace kb {

struct StoreLines {
    const wchar_t* noKey;        // ERROR, with %d
    const wchar_t* key;          // DEBUG, with %s
    const wchar_t* noObject;     // ERROR
    const wchar_t* objectMade;   // DEBUG
    const wchar_t* noPayload;    // with %d
    int noPayloadLevel;
    const wchar_t* setData;      // DEBUG
    const wchar_t* added;        // DEBUG
};

// Store step: 0 stored (key in keyOut, 33 characters), -1 no key, -2 no
// object, -3 no payload bytes or memory. lock: held around the map (may be NULL).
int StorePayload(TranMap& map, CRITICAL_SECTION* lock, CMyLog* log, const StoreLines& lines, const char* data,
                 int length, const wchar_t* senderIp, int senderPort, wchar_t* keyOut);

// The step after the store: `post` posts the event that carries the key
// and answers as PostEventRecord does. When the post failed the host never
// learns the key, so the payload is removed again (under lock, may be NULL)
// and failLine (ERROR, with %s for the key) is logged. Without a host window
// nothing was posted and the payload waits for Destroy. Returns post's answer.
template <typename Post>
int PostOrForget(TranMap& map, CRITICAL_SECTION* lock, CMyLog* log, const wchar_t* key, const wchar_t* failLine,
                 Post post) {
    int posted = post();
    if (posted == kPostFailed) {
        {
            CsLock held(lock);
            map.RemoveKey(key);
        }
        if (log) log->Log(kLevelError, failLine, key);
    }
    return posted;
}

// GetData without the library's own first lines: the payload of key as text
// (UTF-8 when utf8 is 1, else the ANSI code page), removed from the map; ""
// when unknown. afterDelete: an extra ERROR line after the delete line (or NULL).
// lock: held from the lookup to the removal (may be NULL).
BSTR TakePayloadText(TranMap& map, CRITICAL_SECTION* lock, CMyLog* log, const wchar_t* key, int utf8,
                     const wchar_t* afterDelete = nullptr);

// A control's destructor step for payloads never fetched (all INFO):
// "~<owner>> Remain <mapName> Count = %d"; when there are any, for each
// "~<owner>> Detele Data Object For Key = %s" and the entry deleted, then
// "~<owner>> Remove All TranMap Information". No lock: the control is going.
void DeleteUnfetchedPayloads(TranMap& map, CMyLog* log, const wchar_t* owner, const wchar_t* mapName);

}  // namespace kb
