// The automation client of our class-library layer: an IDispatch driver whose
// every call is one InvokeHelper (dispatch id, call kind, result type, typed
// arguments), automation values, two-dimensional safe arrays and the error
// that a failed call throws with the system's or the server's message.
// Everything runs on the thread that initialised COM (a single-threaded
// apartment): the objects hold interface pointers of that apartment.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>

#include <exception>

#include "classlib/cstring.h"

// Argument types of InvokeHelper, one byte each, in a string: VTS_I2 VTS_BSTR.
#define VTS_I2 "\x02"        // short (passed as int)
#define VTS_I4 "\x03"        // long
#define VTS_BSTR "\x08"      // const wchar_t*
#define VTS_DISPATCH "\x09"  // IDispatch*
#define VTS_BOOL "\x0B"      // BOOL
#define VTS_VARIANT "\x0C"   // const VARIANT* (a copy is passed)
#define VTS_NONE ""

// A failed automation call. The message is the server's description for an
// exception it raised (empty when it gave none), else the system's text for
// the status (without its line break), empty when the system has none.
class COleDispatchException : public std::exception {
public:
    explicit COleDispatchException(const CString& message) : m_strDescription(message) {}
    const char* what() const noexcept override { return "automation error"; }
    CString GetErrorMessage() const;   // at most 1023 characters, up to a NUL in it
    CString m_strDescription;
};

// Throws the error for a failed status (with the EXCEPINFO of DISP_E_EXCEPTION).
[[noreturn]] void ThrowAutomationError(HRESULT sc, EXCEPINFO* info = nullptr);

// An automation value that owns what it holds (VariantClear on destruction).
class COleVariant : public tagVARIANT {
public:
    COleVariant() { ::VariantInit(this); }
    COleVariant(const COleVariant& other);
    COleVariant(const VARIANT& other);
    COleVariant(const wchar_t* text);                 // VT_BSTR
    COleVariant(const CString& text) : COleVariant(text.GetString()) {}
    COleVariant(short value, VARTYPE vt = VT_I2);     // VT_I2 or VT_BOOL
    COleVariant(long value, VARTYPE vt = VT_I4);      // VT_I4 or VT_ERROR
    ~COleVariant() { ::VariantClear(this); }
    COleVariant& operator=(const COleVariant& other);
    COleVariant& operator=(const VARIANT& other);

    void Clear() { ::VariantClear(this); }
    // Converts in place (no flags, the user's locale); throws on failure.
    void ChangeType(VARTYPE vt);
    // Hands the value over and leaves this one empty.
    VARIANT Detach();

    static COleVariant Missing();                     // VT_ERROR DISP_E_PARAMNOTFOUND
    static COleVariant Bool(bool value) { return COleVariant(static_cast<short>(value ? VARIANT_TRUE : VARIANT_FALSE), VT_BOOL); }
    static COleVariant Dispatch(IDispatch* object);   // adds a reference
};

// A safe array of automation values held in a VARIANT (VT_ARRAY | type).
class COleSafeArray : public tagVARIANT {
public:
    COleSafeArray() { ::VariantInit(this); }
    ~COleSafeArray() { Destroy(); }
    COleSafeArray(const COleSafeArray&) = delete;
    COleSafeArray& operator=(const COleSafeArray&) = delete;

    // Takes the array over from src (src is left empty); throws when src holds no array.
    void Attach(VARIANT& src);
    // A new array of VARIANTs with the given bounds per dimension.
    void Create(VARTYPE vt, DWORD dims, const SAFEARRAYBOUND* bounds);
    void Destroy();

    DWORD GetDim() const;
    long GetLBound(DWORD dim) const;   // dimensions counted from 1
    long GetUBound(DWORD dim) const;
    DWORD GetElemSize() const;
    // Copies the element at the indexes (one per dimension) into a VARIANT.
    void GetElement(long* indexes, VARIANT* out) const;
    void PutElement(long* indexes, const VARIANT* value);
    SAFEARRAY* Array() const { return V_ISBYREF(this) ? *pparray : parray; }
};

// An IDispatch client.
class COleDispatchDriver {
public:
    COleDispatchDriver() = default;
    explicit COleDispatchDriver(IDispatch* dispatch, BOOL autoRelease = TRUE)
        : m_lpDispatch(dispatch), m_bAutoRelease(autoRelease) {}
    ~COleDispatchDriver() { ReleaseDispatch(); }
    COleDispatchDriver(const COleDispatchDriver&) = delete;
    COleDispatchDriver& operator=(const COleDispatchDriver&) = delete;

    // Creates the object of a ProgID (any server kind) and asks for its
    // IDispatch; FALSE on failure (nothing thrown).
    BOOL CreateDispatch(const wchar_t* progId);
    void AttachDispatch(IDispatch* dispatch, BOOL autoRelease = TRUE);
    void ReleaseDispatch();

    // One call: wFlags DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT or
    // DISPATCH_METHOD; vtRet the result type (VT_EMPTY for none) written to
    // pvRet: VT_DISPATCH IDispatch**, VT_BSTR CString*, VT_I4 long*, VT_I2
    // short*, VT_BOOL BOOL*, VT_VARIANT VARIANT*. The arguments follow in
    // order, typed by pbParamInfo (VTS_ bytes). Throws COleDispatchException.
    void InvokeHelper(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const char* pbParamInfo, ...);
    void InvokeHelperV(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const char* pbParamInfo,
                       va_list args);

    IDispatch* m_lpDispatch = nullptr;
    BOOL m_bAutoRelease = TRUE;
};
