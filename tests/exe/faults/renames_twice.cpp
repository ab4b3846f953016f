// A lean program that calls MoveFileExW from two functions, where the scanner's rules allow
// one place (its report file's rename). Never run: the imports check reads its code.
#define IMPORTED extern "C" __declspec(dllimport)

IMPORTED void __stdcall ExitProcess(unsigned code);
IMPORTED int __stdcall MoveFileExW(const wchar_t* existing, const wchar_t* target, unsigned long flags);

__attribute__((noinline)) static int RenameReport() { return MoveFileExW(L"a.partial", L"a", 1); }
__attribute__((noinline)) static int RenameAnother() { return MoveFileExW(L"c", L"d", 0); }

extern "C" void HcEntry() { ExitProcess(static_cast<unsigned>(RenameReport() + RenameAnother())); }
