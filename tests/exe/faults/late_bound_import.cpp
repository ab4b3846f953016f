// A lean program that imports one function Windows 2000 lacks (or one of ntdll's, which
// no import table of ours may name) directly: LATE_NAME, which takes LATE_ARGS arguments
// of four bytes each, so that the linker finds it under its decorated name. Never run: the
// checks read its import table. No Windows header: it declares some of these functions
// with their own types.
#define IMPORTED extern "C" __declspec(dllimport)
using Word = unsigned long;

IMPORTED void __stdcall ExitProcess(unsigned code);

#if LATE_ARGS == 0
IMPORTED long __stdcall LATE_NAME();
#define LATE_CALL LATE_NAME()
#elif LATE_ARGS == 1
IMPORTED long __stdcall LATE_NAME(Word);
#define LATE_CALL LATE_NAME(0)
#elif LATE_ARGS == 2
IMPORTED long __stdcall LATE_NAME(Word, Word);
#define LATE_CALL LATE_NAME(0, 0)
#elif LATE_ARGS == 3
IMPORTED long __stdcall LATE_NAME(Word, Word, Word);
#define LATE_CALL LATE_NAME(0, 0, 0)
#elif LATE_ARGS == 4
IMPORTED long __stdcall LATE_NAME(Word, Word, Word, Word);
#define LATE_CALL LATE_NAME(0, 0, 0, 0)
#elif LATE_ARGS == 5
IMPORTED long __stdcall LATE_NAME(Word, Word, Word, Word, Word);
#define LATE_CALL LATE_NAME(0, 0, 0, 0, 0)
#elif LATE_ARGS == 10
IMPORTED long __stdcall LATE_NAME(Word, Word, Word, Word, Word, Word, Word, Word, Word, Word);
#define LATE_CALL LATE_NAME(0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
#endif

extern "C" void HcEntry() { ExitProcess(static_cast<unsigned>(LATE_CALL)); }
