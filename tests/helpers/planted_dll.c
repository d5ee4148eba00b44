/* A DLL that someone planted beside the launcher under the name of a system DLL the window
 * library loads by bare name (dinput8.dll): when it is loaded, it writes planted-dll-loaded.txt
 * beside itself. Its one export fails, as a missing input device would. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        WCHAR path[MAX_PATH + 32];
        DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
        while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/')
            --n;
        lstrcpyW(path + n, L"planted-dll-loaded.txt");
        HANDLE marker =
            CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (marker != INVALID_HANDLE_VALUE)
            CloseHandle(marker);
    }
    return TRUE;
}

__declspec(dllexport) HRESULT WINAPI
    DirectInput8Create(HINSTANCE instance, DWORD version, const void* interface_id, void** out,
                       void* outer) {
    (void)instance;
    (void)version;
    (void)interface_id;
    (void)outer;
    if (out != NULL)
        *out = NULL;
    return E_FAIL;
}
