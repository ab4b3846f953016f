// The smx4pnp group: smx4pnp, xiaosos, xiaodll, xcvaver, anhzxc and anszxc, and the
// v3, fv3, ev3, aev3 and bev3 variants.
#include "cures/cure_tables.h"
#include "cures/cures.h"
#include "env/environment.h"

namespace hc {
namespace smx4pnp {

#define RUN_KEY u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
#define BHO_KEY u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects"

// Shell hook and autostart values removed first, before any process is ended.
const RegistryValueTarget kEarlyValues[7] = {
    {Hive::LocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks",
     u"{C3D16072-2E1B-450B-B843-50EADDC8EB63}"},
    {Hive::CurrentUser, RUN_KEY, u"smx4pnp"},
    {Hive::CurrentUser, RUN_KEY, u"anhxox"},
    {Hive::LocalMachine, RUN_KEY, u"smx4pnp"},
    {Hive::CurrentUser, RUN_KEY, u"nvsvc"},
    {Hive::LocalMachine, RUN_KEY, u"nvsvc"},
    {Hive::CurrentUser, RUN_KEY, u"loopsos"},
};
// Autostart values of the v3 and fv3 variants, removed after the helper object.
const RegistryValueTarget kV3Values[4] = {
    {Hive::CurrentUser, RUN_KEY, u"V3smx4pnp"},
    {Hive::CurrentUser, RUN_KEY, u"FV3smx4pnp"},
    {Hive::CurrentUser, RUN_KEY, u"V3sos"},
    {Hive::CurrentUser, RUN_KEY, u"FV3sos"},
};
const RegistryValueTarget kEv3Value = {Hive::CurrentUser, RUN_KEY, u"EV3sos"};
const RegistryValueTarget kAev3Value = {Hive::CurrentUser, RUN_KEY, u"AEV3sos"};
const RegistryValueTarget kBev3Value = {Hive::CurrentUser, RUN_KEY, u"BEV3sos"};

// The packet-capture service the family installs, removed with its whole tree, but only
// where the family was found: legitimate capture tools install a driver of that name too.
// The control set is named outright: it is the one Windows boots from.
#define SERVICES_KEY u"SYSTEM\\ControlSet001\\Services"
const WCHAR* const kServicesKey = SERVICES_KEY;
const WCHAR* const kServiceName = u"NPF";
const WCHAR* const kServiceKey = SERVICES_KEY u"\\NPF";
#undef SERVICES_KEY

// The browser helper object: its presence decides the result like a file.
const WCHAR* const kHelperObjectKey = BHO_KEY u"\\{94AC7942-7BE1-4FB9-A7CA-67CD88362758}";

const WCHAR* const kFirstKills[7] = {u"nvsvc.exe", u"xiaosos.exe", u"anhzxc.exe", u"ma[1].exe",
                                     u"tt[1].exe", u"slnij.exe",   u"uhdtm.exe"};
const WCHAR* const kV3Kills[2] = {u"fv3zxc.exe", u"v3zxc.exe"};
const WCHAR* const kEv3Kill = u"ev3zxc.exe";
const WCHAR* const kAev3Kill = u"aev3zxc.exe";
const WCHAR* const kBev3Kill = u"bev3zxc.exe";

// Sweep 1, the anszxc sweep: five named programs among the numbered libraries.
const SlotRule kSweep1[8] = {
    {0, 0, Folder::System, u"%s\\%s", u"anhzxc.exe", false},
    {1, 1, Folder::System, u"%s\\anszxc%02d.dll", nullptr, true},
    {2, 2, Folder::System, u"%s\\%s", u"slnij.exe", false},
    {3, 3, Folder::System, u"%s\\%s", u"uhdtm.exe", false},
    {4, 4, Folder::System, u"%s\\anszxc%02d.dll", nullptr, true},
    {5, 5, Folder::InternetCache, u"%s\\%s", u"ma[1].exe", false},
    {6, 6, Folder::InternetCache, u"%s\\%s", u"tt[1].exe", false},
    {7, 98, Folder::System, u"%s\\anszxc%02d.dll", nullptr, true},
};

// Sweeps 2 to 6: the variant's program, its library and log in the profile's Microsoft
// folder, and its numbered libraries from 03 on.
#define VARIANT_SWEEP(prefix)                                                        \
  {                                                                                  \
    {0, 0, Folder::System, u"%s\\%s", prefix u"zxc.exe", false},                     \
        {1, 1, Folder::Profile, u"%s\\Microsoft\\" prefix u"smx4pnp.dll", nullptr, false}, \
        {2, 2, Folder::Profile, u"%s\\Microsoft\\" prefix u"smx4pnp.log", nullptr, false}, \
        {3, 98, Folder::System, u"%s\\" prefix u"szxc%02d.dll", nullptr, true},       \
  }
const SlotRule kSweepV3[4] = VARIANT_SWEEP(u"v3");
const SlotRule kSweepFv3[4] = VARIANT_SWEEP(u"fv3");
const SlotRule kSweepEv3[4] = VARIANT_SWEEP(u"ev3");
const SlotRule kSweepAev3[4] = VARIANT_SWEEP(u"aev3");
const SlotRule kSweepBev3[4] = VARIANT_SWEEP(u"bev3");
#undef VARIANT_SWEEP

// Single files, traced to the debugger and removed after the last sweep. The dropper's
// temporary file smax2e8c0.tmp is handled right after smx4pnp.dll, the slot the list
// keeps for it; xcvaver1.dll is named by the family but never acted on.
const SingleFile kSingleFiles[7] = {
    {{Folder::Profile, u"%s\\Microsoft\\smx4pnp.dll", nullptr}, true},
    {{Folder::Profile, u"%s\\Microsoft\\smax2e8c0.tmp", nullptr}, true},
    {{Folder::System, u"%s\\xcvaver0.dll", nullptr}, true},
    {{Folder::System, u"%s\\xcvaver1.dll", nullptr}, false},
    {{Folder::System, u"%s\\xiaosos.exe", nullptr}, true},
    {{Folder::System, u"%s\\xiaodll0.dll", nullptr}, true},
    {{Folder::System, u"%s\\xiaodll1.dll", nullptr}, true},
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
  if (CountKey(DeleteRegistryTree(win::HKEY_LOCAL_MACHINE, kHelperObjectKey), FindPlace::AdminOnly,
               win::HKEY_LOCAL_MACHINE, kHelperObjectKey))
    flags.found = flags.foundMachineWide = flags.stops = true;

  DeleteValues(kV3Values);
  KillAll(processes, kV3Kills);
  RunSweep(kSweepV3, flags);
  RunSweep(kSweepFv3, flags);

  DeleteValues(&kEv3Value, 1);
  KillProcessesByName(processes, &kEv3Kill, 1);
  RunSweep(kSweepEv3, flags);

  DeleteValues(&kAev3Value, 1);
  KillProcessesByName(processes, &kAev3Kill, 1);
  RunSweep(kSweepAev3, flags);

  DeleteValues(&kBev3Value, 1);
  KillProcessesByName(processes, &kBev3Kill, 1);
  RunSweep(kSweepBev3, flags);

  for (int i = 0; i < 7; ++i) {
    if (!kSingleFiles[i].handled) continue;
    TracePath(single[i]);
    SlotStep(single[i], kSingleFiles[i].file.folder, flags);
  }

  // Only a find where administrators alone write: a file any user can plant in the
  // profile must not remove a packet-capture driver's service.
  if (flags.foundMachineWide)
    CountKey(DeleteRegistryTree(win::HKEY_LOCAL_MACHINE, kServiceKey), FindPlace::AdminOnly,
             win::HKEY_LOCAL_MACHINE, kServiceKey);
  const int result = FinishFamilyCure(processes, flags);

  // Then every other account of the PC: the same autostart values in each loaded hive
  // and the same user-bound files in each profile.
  for (int p = 0; p < OtherProfiles.count; ++p) {
    const OtherProfile& profile = OtherProfiles.profile[p];
    DeleteValuesIn(profile, kEarlyValues);
    DeleteValuesIn(profile, kV3Values);
    DeleteValuesIn(profile, &kEv3Value, 1);
    DeleteValuesIn(profile, &kAev3Value, 1);
    DeleteValuesIn(profile, &kBev3Value, 1);
    SweepProfile(profile, kSweep1);
    SweepProfile(profile, kSweepV3);
    SweepProfile(profile, kSweepFv3);
    SweepProfile(profile, kSweepEv3);
    SweepProfile(profile, kSweepAev3);
    SweepProfile(profile, kSweepBev3);
    for (const SingleFile& file : kSingleFiles)
      if (file.handled) RemoveInProfile(profile, file.file, win::FILE_ATTRIBUTE_ARCHIVE);
  }
  return result;
}

}  // namespace hc
