/* Stands in for dxcompiler.dll in the delay-load tests: the one entry point the shader compiler
   calls, answering that it makes no objects. */
#include <windows.h>

__declspec(dllexport) HRESULT WINAPI DxcCreateInstance(REFCLSID clsid, REFIID iid, LPVOID* object) {
    (void)clsid;
    (void)iid;
    if (object != NULL) *object = NULL;
    return E_NOINTERFACE;
}
