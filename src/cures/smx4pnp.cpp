// The smx4pnp group: smx4pnp, xiaosos, xiaodll, xcvaver, anhzxc and anszxc, and the
// v3, fv3, ev3, aev3 and bev3 variants.
#include "cures/cure_tables.h"
#include "cures/cures.h"
#include "env/environment.h"

namespace hc {
namespace smx4pnp {

#define RUN_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
#define BHO_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects"

// Shell hook and autostart values removed first, before any process is ended.
const RegistryValueTarget kEarlyValues[7] = {
    {Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks",
     "{C3D16072-2E1B-450B-B843-50EADDC8EB63}"},
    {Hive::CurrentUser, RUN_KEY, "smx4pnp"},
    {Hive::CurrentUser, RUN_KEY, "anhxox"},
    {Hive::LocalMachine, RUN_KEY, "smx4pnp"},
    {Hive::CurrentUser, RUN_KEY, "nvsvc"},
    {Hive::LocalMachine, RUN_KEY, "nvsvc"},
    {Hive::CurrentUser, RUN_KEY, "loopsos"},
};
// Autostart values of the v3 and fv3 variants, removed after the helper object.
const RegistryValueTarget kV3Values[4] = {
    {Hive::CurrentUser, RUN_KEY, "V3smx4pnp"},
    {Hive::CurrentUser, RUN_KEY, "FV3smx4pnp"},
    {Hive::CurrentUser, RUN_KEY, "V3sos"},
    {Hive::CurrentUser, RUN_KEY, "FV3sos"},
};
// The ev3, aev3 and bev3 variants' autostart values, one each, taken in that order.
const RegistryValueTarget kLateValues[3] = {
    {Hive::CurrentUser, RUN_KEY, "EV3sos"},
    {Hive::CurrentUser, RUN_KEY, "AEV3sos"},
    {Hive::CurrentUser, RUN_KEY, "BEV3sos"},
};

// The packet-capture service the family installs, removed with its whole tree, but only
// where the family was found: legitimate capture tools install a driver of that name too.
// The control set is named outright: it is the one Windows boots from.
#define SERVICES_KEY "SYSTEM\\ControlSet001\\Services"
const char* const kServicesKey = SERVICES_KEY;
const char* const kServiceName = "NPF";
const char* const kServiceKey = SERVICES_KEY "\\NPF";
#undef SERVICES_KEY

// The browser helper object: its presence decides the result like a file.
const char* const kHelperObjectKey = BHO_KEY "\\{94AC7942-7BE1-4FB9-A7CA-67CD88362758}";

const char* const kFirstKills[7] = {"nvsvc.exe", "xiaosos.exe", "anhzxc.exe", "ma[1].exe",
                                     "tt[1].exe", "slnij.exe",   "uhdtm.exe"};
const char* const kV3Kills[2] = {"fv3zxc.exe", "v3zxc.exe"};
const char* const kLateKills[3] = {"ev3zxc.exe", "aev3zxc.exe", "bev3zxc.exe"};

// Sweep 1, the anszxc sweep: five named programs among the numbered libraries.
const SlotRule kSweep1[8] = {
    {0, 0, Folder::System, "%s\\%s", "anhzxc.exe", false},
    {1, 1, Folder::System, "%s\\anszxc%02d.dll", nullptr, true},
    {2, 2, Folder::System, "%s\\%s", "slnij.exe", false},
    {3, 3, Folder::System, "%s\\%s", "uhdtm.exe", false},
    {4, 4, Folder::System, "%s\\anszxc%02d.dll", nullptr, true},
    {5, 5, Folder::InternetCache, "%s\\%s", "ma[1].exe", false},
    {6, 6, Folder::InternetCache, "%s\\%s", "tt[1].exe", false},
    {7, 98, Folder::System, "%s\\anszxc%02d.dll", nullptr, true},
};

// Sweeps 2 to 6: the variant's program, its library and log in the profile's Microsoft
// folder, and its numbered libraries from 03 on.
#define VARIANT_SWEEP(prefix)                                                        \
  {                                                                                  \
    {0, 0, Folder::System, "%s\\%s", prefix "zxc.exe", false},                     \
        {1, 1, Folder::Profile, "%s\\Microsoft\\" prefix "smx4pnp.dll", nullptr, false}, \
        {2, 2, Folder::Profile, "%s\\Microsoft\\" prefix "smx4pnp.log", nullptr, false}, \
        {3, 98, Folder::System, "%s\\" prefix "szxc%02d.dll", nullptr, true},       \
  }
const SlotRule kVariantSweeps[5][4] = {
    VARIANT_SWEEP("v3"), VARIANT_SWEEP("fv3"), VARIANT_SWEEP("ev3"), VARIANT_SWEEP("aev3"),
    VARIANT_SWEEP("bev3"),
};
#undef VARIANT_SWEEP

// Single files, traced to the debugger and removed after the last sweep. The dropper's
// temporary file smax2e8c0.tmp is handled right after smx4pnp.dll, the slot the list
// keeps for it; xcvaver1.dll is named by the family but never acted on.
const SingleFile kSingleFiles[7] = {
    {{Folder::Profile, "%s\\Microsoft\\smx4pnp.dll", nullptr}, true},
    {{Folder::Profile, "%s\\Microsoft\\smax2e8c0.tmp", nullptr}, true},
    {{Folder::System, "%s\\xcvaver0.dll", nullptr}, true},
    {{Folder::System, "%s\\xcvaver1.dll", nullptr}, false},
    {{Folder::System, "%s\\xiaosos.exe", nullptr}, true},
    {{Folder::System, "%s\\xiaodll0.dll", nullptr}, true},
    {{Folder::System, "%s\\xiaodll1.dll", nullptr}, true},
};

#undef RUN_KEY
#undef BHO_KEY

}  // namespace smx4pnp

int CureSmx4pnpFamily() {
  using namespace smx4pnp;
  CureFlags flags;
  ProcessList processes;
  WCHAR single[7][win::MAX_PATH];

  DeleteValues(kEarlyValues);

  for (int i = 0; i < 7; ++i) BuildFile(single[i], kSingleFiles[i].file);

  KillAll(processes, kFirstKills);
  RunSweep(kSweep1, flags);

  // The helper object goes with whatever lies below it: one that kept a subkey would be
  // found again on every run. Only administrators write there.
  // A registration that stays is not cured: the next run would find it again.
  if (RemoveKeyTree(win::HKEY_LOCAL_MACHINE, kHelperObjectKey, FindPlace::AdminOnly))
    flags.found = flags.foundMachineWide = flags.stops = true;

  DeleteValues(kV3Values);
  KillAll(processes, kV3Kills);
  RunSweep(kVariantSweeps[kV3], flags);
  RunSweep(kVariantSweeps[kFv3], flags);

  // Then each late variant in turn: its value, its program, its sweep.
  for (int v = 0; v < 3; ++v) {
    DeleteValues(&kLateValues[v], 1);
    KillProcessesByName(processes, &kLateKills[v], 1);
    RunSweep(kVariantSweeps[kEv3 + v], flags);
  }

  for (int i = 0; i < 7; ++i) {
    if (!kSingleFiles[i].handled) continue;
    TracePath(single[i]);
    SlotStep(single[i], kSingleFiles[i].file.folder, flags);
  }

  // Only a find where administrators alone write: a file any user can plant in the
  // profile must not remove a packet-capture driver's service.
  if (flags.foundMachineWide)
    RemoveKeyTree(win::HKEY_LOCAL_MACHINE, kServiceKey, FindPlace::AdminOnly);
  const int result = FinishFamilyCure(processes, flags);

  // Then every other account of the PC: the same autostart values in each loaded hive
  // and the same user-bound files in each profile.
  for (int p = 0; p < OtherProfiles.count; ++p) {
    const OtherProfile& profile = OtherProfiles.profile[p];
    DeleteValuesIn(profile, kEarlyValues);
    DeleteValuesIn(profile, kV3Values);
    DeleteValuesIn(profile, kLateValues);
    SweepProfile(profile, kSweep1);
    for (const auto& sweep : kVariantSweeps) SweepProfile(profile, sweep);
    for (const SingleFile& file : kSingleFiles)
      if (file.handled) RemoveInProfile(profile, file.file, win::FILE_ATTRIBUTE_ARCHIVE);
  }
  return result;
}

}  // namespace hc
