// The automation client: values, safe arrays, the dispatch driver.
#include "classlib/automation.h"

#include <cstring>
#include <vector>

namespace {

// The system's text for a status, without the line break it ends with.
CString SystemMessage(HRESULT sc) {
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(sc), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    CString out;
    if (n && text) out = CString(text, static_cast<int>(n));
    if (text) ::LocalFree(text);
    while (!out.IsEmpty() && (out[out.GetLength() - 1] == L'\n' || out[out.GetLength() - 1] == L'\r'))
        out = out.Left(out.GetLength() - 1);
    return out;
}

// True for a proxy of an object in another process or apartment: the
// system's proxy manager answers for the client's security settings.
bool IsProxy(IDispatch* object) {
    IClientSecurity* security = nullptr;
    if (FAILED(object->QueryInterface(IID_IClientSecurity, reinterpret_cast<void**>(&security))) || !security)
        return false;
    security->Release();
    return true;
}

}  // namespace

CString COleDispatchException::GetErrorMessage() const {
    // A server's description may hold a NUL: the message ends there.
    return CString(m_strDescription.GetString()).Left(1023);
}

void ThrowAutomationError(HRESULT sc, EXCEPINFO* info) {
    CString message;
    if (sc == DISP_E_EXCEPTION && info) {
        if (info->pfnDeferredFillIn) info->pfnDeferredFillIn(info);
        if (info->bstrDescription) message = CString(info->bstrDescription, static_cast<int>(::SysStringLen(info->bstrDescription)));
        ::SysFreeString(info->bstrSource);
        ::SysFreeString(info->bstrDescription);
        ::SysFreeString(info->bstrHelpFile);
        *info = EXCEPINFO{};
        // The server's own words only: an exception it raised without a
        // description has an empty message.
        throw COleDispatchException(message);
    }
    throw COleDispatchException(SystemMessage(sc));
}

// ---- COleVariant ----

COleVariant::COleVariant(const COleVariant& other) {
    ::VariantInit(this);
    HRESULT hr = ::VariantCopy(this, const_cast<COleVariant*>(&other));
    if (FAILED(hr)) ThrowAutomationError(hr);
}

COleVariant::COleVariant(const VARIANT& other) {
    ::VariantInit(this);
    HRESULT hr = ::VariantCopy(this, const_cast<VARIANT*>(&other));
    if (FAILED(hr)) ThrowAutomationError(hr);
}

COleVariant::COleVariant(const wchar_t* text) {
    ::VariantInit(this);
    vt = VT_BSTR;
    bstrVal = ::SysAllocString(text ? text : L"");
    if (!bstrVal) {
        vt = VT_EMPTY;
        ThrowAutomationError(E_OUTOFMEMORY);
    }
}

COleVariant::COleVariant(short value, VARTYPE type) {
    ::VariantInit(this);
    if (type == VT_BOOL) {
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        vt = VT_I2;
        iVal = value;
    }
}

COleVariant::COleVariant(long value, VARTYPE type) {
    ::VariantInit(this);
    if (type == VT_ERROR) {
        vt = VT_ERROR;
        scode = value;
    } else {
        vt = VT_I4;
        lVal = value;
    }
}

COleVariant& COleVariant::operator=(const COleVariant& other) {
    if (this != &other) {
        HRESULT hr = ::VariantCopy(this, const_cast<COleVariant*>(&other));
        if (FAILED(hr)) ThrowAutomationError(hr);
    }
    return *this;
}

COleVariant& COleVariant::operator=(const VARIANT& other) {
    HRESULT hr = ::VariantCopy(this, const_cast<VARIANT*>(&other));
    if (FAILED(hr)) ThrowAutomationError(hr);
    return *this;
}

void COleVariant::ChangeType(VARTYPE type) {
    HRESULT hr = ::VariantChangeType(this, this, 0, type);
    if (FAILED(hr)) ThrowAutomationError(hr);
}

VARIANT COleVariant::Detach() {
    VARIANT out = *this;
    ::VariantInit(this);
    return out;
}

COleVariant COleVariant::Missing() { return COleVariant(static_cast<long>(DISP_E_PARAMNOTFOUND), VT_ERROR); }

COleVariant COleVariant::Dispatch(IDispatch* object) {
    COleVariant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    if (object) object->AddRef();
    return v;
}

// ---- COleSafeArray ----

void COleSafeArray::Attach(VARIANT& src) {
    if (!(src.vt & VT_ARRAY)) ThrowAutomationError(DISP_E_TYPEMISMATCH);
    Destroy();
    *static_cast<VARIANT*>(this) = src;
    ::VariantInit(&src);
}

void COleSafeArray::Create(VARTYPE type, DWORD dims, const SAFEARRAYBOUND* bounds) {
    Destroy();
    SAFEARRAY* a = ::SafeArrayCreate(type, dims, const_cast<SAFEARRAYBOUND*>(bounds));
    if (!a) ThrowAutomationError(E_OUTOFMEMORY);
    vt = static_cast<VARTYPE>(VT_ARRAY | type);
    parray = a;
}

void COleSafeArray::Destroy() { ::VariantClear(this); }

DWORD COleSafeArray::GetDim() const { return Array() ? ::SafeArrayGetDim(Array()) : 0; }

long COleSafeArray::GetLBound(DWORD dim) const {
    long b = 0;
    HRESULT hr = ::SafeArrayGetLBound(Array(), dim, &b);
    if (FAILED(hr)) ThrowAutomationError(hr);
    return b;
}

long COleSafeArray::GetUBound(DWORD dim) const {
    long b = 0;
    HRESULT hr = ::SafeArrayGetUBound(Array(), dim, &b);
    if (FAILED(hr)) ThrowAutomationError(hr);
    return b;
}

DWORD COleSafeArray::GetElemSize() const { return Array() ? ::SafeArrayGetElemsize(Array()) : 0; }

void COleSafeArray::GetElement(long* indexes, VARIANT* out) const {
    // The element is copied out (strings duplicated); the caller clears it.
    ::VariantInit(out);
    // The array's own element type decides, not the tag of the variant that
    // carries it: a server may tag one and send another, and a plain element
    // is copied into the variant's 8-byte value.
    VARTYPE elem = VT_EMPTY;
    HRESULT hr = ::SafeArrayGetVartype(Array(), &elem);
    if (FAILED(hr)) ThrowAutomationError(hr);
    if (elem != VT_VARIANT && (::SafeArrayGetElemsize(Array()) > sizeof out->llVal || elem == VT_RECORD ||
                               elem == VT_DECIMAL || elem == VT_EMPTY))
        ThrowAutomationError(DISP_E_TYPEMISMATCH);
    if (elem == VT_VARIANT) {
        hr = ::SafeArrayGetElement(Array(), indexes, out);
    } else {
        // An array of plain values: wrap the element in a VARIANT of its type.
        out->vt = elem;
        hr = ::SafeArrayGetElement(Array(), indexes, &out->lVal);
        if (FAILED(hr)) out->vt = VT_EMPTY;
    }
    if (FAILED(hr)) ThrowAutomationError(hr);
}

void COleSafeArray::PutElement(long* indexes, const VARIANT* value) {
    HRESULT hr = ::SafeArrayPutElement(Array(), indexes, const_cast<VARIANT*>(value));
    if (FAILED(hr)) ThrowAutomationError(hr);
}

// ---- COleDispatchDriver ----

BOOL COleDispatchDriver::CreateDispatch(const wchar_t* progId) {
    ReleaseDispatch();
    CLSID clsid;
    if (FAILED(::CLSIDFromProgID(progId, &clsid))) return FALSE;
    IUnknown* unknown = nullptr;
    HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (hr == E_INVALIDARG)
        hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL & ~CLSCTX_REMOTE_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&unknown));
    if (FAILED(hr) || !unknown) return FALSE;
    hr = ::OleRun(unknown);
    IDispatch* dispatch = nullptr;
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    unknown->Release();
    if (FAILED(hr) || !dispatch) return FALSE;
    m_lpDispatch = dispatch;
    m_bAutoRelease = TRUE;
    return TRUE;
}

void COleDispatchDriver::AttachDispatch(IDispatch* dispatch, BOOL autoRelease) {
    ReleaseDispatch();
    m_lpDispatch = dispatch;
    m_bAutoRelease = autoRelease;
}

void COleDispatchDriver::ReleaseDispatch() {
    if (m_lpDispatch) {
        if (m_bAutoRelease) m_lpDispatch->Release();
        m_lpDispatch = nullptr;
    }
}

void COleDispatchDriver::InvokeHelper(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet,
                                      const char* pbParamInfo, ...) {
    va_list args;
    va_start(args, pbParamInfo);
    try {
        InvokeHelperV(dwDispID, wFlags, vtRet, pvRet, pbParamInfo, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void COleDispatchDriver::InvokeHelperV(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet,
                                       const char* pbParamInfo, va_list args) {
    if (!m_lpDispatch) ThrowAutomationError(E_POINTER);
    size_t count = pbParamInfo ? std::strlen(pbParamInfo) : 0;
    // The server takes the arguments last to first.
    std::vector<COleVariant> values(count);
    for (size_t i = 0; i < count; ++i) {
        COleVariant& v = values[count - 1 - i];
        switch (static_cast<unsigned char>(pbParamInfo[i])) {
        case VT_I2: v = COleVariant(static_cast<short>(va_arg(args, int)), VT_I2); break;
        case VT_I4: v = COleVariant(static_cast<long>(va_arg(args, long)), VT_I4); break;
        case VT_BSTR: v = COleVariant(va_arg(args, const wchar_t*)); break;
        case VT_DISPATCH: v = COleVariant::Dispatch(va_arg(args, IDispatch*)); break;
        case VT_BOOL: v = COleVariant(static_cast<short>(va_arg(args, BOOL) ? 1 : 0), VT_BOOL); break;
        case VT_VARIANT: {
            const VARIANT* p = va_arg(args, const VARIANT*);
            if (p) v = *p;
            break;
        }
        default: ThrowAutomationError(DISP_E_BADVARTYPE);
        }
    }
    DISPPARAMS params{};
    params.cArgs = static_cast<UINT>(count);
    params.rgvarg = count ? values.data() : nullptr;
    DISPID named = DISPID_PROPERTYPUT;
    if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.cNamedArgs = 1;
        params.rgdispidNamedArgs = &named;
    }
    COleVariant result;
    EXCEPINFO info{};
    UINT argErr = 0;
    HRESULT hr = m_lpDispatch->Invoke(dwDispID, IID_NULL, 0, wFlags, &params,
                                      vtRet == VT_EMPTY ? nullptr : &result, &info, &argErr);
    if (FAILED(hr)) {
        // A fill-in function is code of the server: the one of an exception
        // that came through a proxy is an address in the server's process,
        // never one to call here.
        if (info.pfnDeferredFillIn && IsProxy(m_lpDispatch)) info.pfnDeferredFillIn = nullptr;
        ThrowAutomationError(hr, &info);
    }
    if (vtRet == VT_EMPTY || !pvRet) return;
    if (vtRet != VT_VARIANT && result.vt != vtRet) result.ChangeType(vtRet);
    switch (vtRet) {
    case VT_DISPATCH: *static_cast<IDispatch**>(pvRet) = result.pdispVal; result.vt = VT_EMPTY; break;
    case VT_BSTR:
        *static_cast<CString*>(pvRet) =
            result.bstrVal ? CString(result.bstrVal, static_cast<int>(::SysStringLen(result.bstrVal))) : CString();
        break;
    case VT_I4: *static_cast<long*>(pvRet) = result.lVal; break;
    case VT_I2: *static_cast<short*>(pvRet) = result.iVal; break;
    case VT_BOOL: *static_cast<BOOL*>(pvRet) = result.boolVal ? TRUE : FALSE; break;
    case VT_VARIANT: {
        VARIANT* out = static_cast<VARIANT*>(pvRet);
        ::VariantClear(out);
        *out = result.Detach();
        break;
    }
    default: ThrowAutomationError(DISP_E_BADVARTYPE);
    }
}
