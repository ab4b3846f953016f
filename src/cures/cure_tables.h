// The fixed tables of the family, as the cure routines run them. They are declared here
// so that the indicator listing is made from the very data the cures act on.
#pragma once

#include <cstdint>

#include "cures/cure_common.h"

namespace hc {

struct SingleFile {
  FileTarget file;
  bool handled;  // false: a name the family uses that the cure does not act on
};

// The host processes of the family's libraries, ended at the end of a family cure that
// found its variant (FinishFamilyCure), and how many of them.
extern const char* const kHelperHostName;
constexpr int kHelperHostKills = 10;

namespace smx4pnp {
extern const RegistryValueTarget kEarlyValues[7];
extern const RegistryValueTarget kV3Values[4];
extern const RegistryValueTarget kLateValues[3];  // ev3, aev3, bev3
extern const char* const kServicesKey;
extern const char* const kServiceName;
extern const char* const kServiceKey;
extern const char* const kHelperObjectKey;
extern const char* const kFirstKills[7];
extern const char* const kV3Kills[2];
extern const char* const kLateKills[3];  // ev3, aev3, bev3
extern const SlotRule kSweep1[8];
// Sweeps 2 to 6, one for each variant, in the order the cure takes them.
enum Variant { kV3, kFv3, kEv3, kAev3, kBev3 };
extern const SlotRule kVariantSweeps[5][4];
extern const SingleFile kSingleFiles[7];
}  // namespace smx4pnp

namespace ahnabc {
extern const char* const kClassKey;
extern const char* const kHelperObjectKey;
extern const char* const kKills[5];
extern const SlotRule kSweep[16];
}  // namespace ahnabc

namespace cress {
extern const char* const kPolicyRunKey;
extern const char* const kValueName;
extern const FileTarget kFiles[4];
}  // namespace cress

namespace imm32 {
extern const FileTarget kTarget;
extern const FileTarget kQuarantine;
extern const FileTarget kStaging;
extern const FileTarget kSources[5];  // clean copies, best first
extern const FileTarget kCompanions[2];
extern const SizeByKind kCleanSize;
}  // namespace imm32

// The twin restorations of midimap.dll and lpk.dll: one algorithm over two rows.
struct LibraryRestoration {
  FileTarget target;
  FileTarget systemCopy;   // source 1, in the system folder
  FileTarget windowsCopy;  // source 2, in the Windows folder
  FileTarget quarantine;   // traced only
  FileTarget staging;      // the clean copy written first, then moved over the library
  const char* traceOrder;  // 's' source 1, 't' target, 'q' quarantine, 'w' source 2
  SizeByKind baseSize;        // infected above base + kLibraryMargin
};
extern const LibraryRestoration kMidimap;
extern const LibraryRestoration kLpk;
constexpr std::uint32_t kLibraryMargin = 10000;

}  // namespace hc
