#include "tools/simrun/indicators.h"

#include <cstring>
#include <string>

#include "app/run.h"
#include "cures/cure_tables.h"
#include "cures/cures.h"
#include "env/environment.h"

namespace hc::tools {

using sim::scenario::Json;

namespace {

// The name by which the chain, and so the scanner's report, knows `routine`.
std::string NameOf(CureRoutine routine) {
  for (const ChainLink& link : CureChain)
    if (link.routine == routine) return link.name;
  return "not in the chain";
}

struct FolderName {
  Folder folder;
  const char* token;  // as scenarios write it
  const char16_t* stand;  // what KnownDirectories holds while the paths are built
};
// Each folder a template can start with, and the token it is listed under. The drive
// folders format only a letter: '%' stands for it and is replaced afterwards.
const FolderName kFolders[] = {
    {Folder::System, "%system%", u"%system%"},
    {Folder::Temp, "%temp%", u"%temp%\\"},
    {Folder::Profile, "%profile%", u"%profile%"},
    {Folder::InternetCache, "%cache%", u"%cache%"},
    {Folder::SystemDrive, "%drive%", nullptr},
    {Folder::Windows, "%windows%", nullptr},
};

const FolderName& NameOf(Folder folder) {
  for (const auto& f : kFolders)
    if (f.folder == folder) return f;
  return kFolders[0];
}

// Builds a path from a table row exactly as the cure does, with the folders replaced
// by their tokens.
std::string Build(Folder folder, const char* tmpl, const char* name, int index, bool numbered) {
  WCHAR out[win::MAX_PATH] = {};
  BuildPath(out, folder, tmpl, name, index, numbered, u"%windows%");
  std::string path = sim::utf8(out);
  if (folder == Folder::SystemDrive) path = "%drive%" + path.substr(2);  // "%:\..." -> "%drive%\..."
  return path;
}

const char* RootName(Hive hive) {
  switch (hive) {
    case Hive::ClassesRoot: return "HKCR";
    case Hive::CurrentUser: return "HKCU";
    case Hive::LocalMachine: break;
  }
  return "HKLM";
}

class Listing {
 public:
  Json files = Json::array(), registry = Json::array(), processes = Json::array(),
       libraries = Json::array();

  // One file indicator; the same path from one list gathers its slots.
  void file(const std::string& routine, const std::string& list, const std::string& built,
            Folder folder, int slot, const char* numberedTmpl, bool decides) {
    const std::string token = NameOf(folder).token;
    std::string name = built.substr(token.size());
    while (!name.empty() && name[0] == '\\') name.erase(0, 1);
    // One spelling per file: %temp% already ends with its backslash.
    std::string path = token + (token == "%temp%" ? "" : "\\") + name;
    for (auto& f : files)
      if (f["routine"] == routine && f["list"] == list && f["path"] == path) {
        f["slots"].push_back(slot);
        return;
      }
    Json f = {{"path", path}, {"folder", token}, {"name", name}, {"routine", routine}, {"list", list}};
    if (slot >= 0) f["slots"] = Json::array({slot});
    if (numberedTmpl) f["template"] = std::string(numberedTmpl).substr(3);  // without "%s\"
    f["decidesResult"] = decides;
    files.push_back(f);
  }

  void sweep(const std::string& routine, const std::string& list, const SlotRule* rules,
             std::size_t count) {
    for (int i = 0; i < kSlotCount; ++i) {
      const SlotRule* rule = RuleForSlot(rules, count, i);
      if (!rule) continue;
      file(routine, list, Build(rule->folder, rule->tmpl, rule->name, i, rule->numbered),
           rule->folder, i, rule->numbered ? rule->tmpl : nullptr, true);
    }
  }
  template <std::size_t N>
  void sweep(const std::string& routine, const std::string& list, const SlotRule (&rules)[N]) {
    sweep(routine, list, rules, N);
  }

  void single(const std::string& routine, const std::string& list, const FileTarget& t, bool decides) {
    file(routine, list, Build(t.folder, t.tmpl, t.name, 0, false), t.folder, -1, nullptr, decides);
  }

  void value(const std::string& routine, const RegistryValueTarget& t, const char* effect) {
    registry.push_back({{"routine", routine}, {"root", RootName(t.hive)}, {"key", t.key},
                        {"value", t.value}, {"effect", effect}});
  }
  void key(const std::string& routine, const char* root, const std::string& key, const char* effect) {
    registry.push_back({{"routine", routine}, {"root", root}, {"key", key}, {"effect", effect}});
  }

  void kill(const std::string& routine, const char* name, int calls, const char* when) {
    processes.push_back({{"routine", routine}, {"name", name}, {"calls", calls}, {"when", when}});
  }
};

Json Sizes(const SizeByKind& s, std::uint32_t add = 0) {
  return {{"other", s.other + add}, {"vista", s.vista + add}, {"win7", s.newer + add}};
}

}  // namespace

Json Indicators() {
  // The paths are built by the cure code's own formatter, on folders that are tokens.
  KnownDirectoriesRecord saved = KnownDirectories;
  for (const auto& f : kFolders)
    if (f.stand) {
      WCHAR* dir = f.folder == Folder::System   ? KnownDirectories.systemDir
                   : f.folder == Folder::Temp   ? KnownDirectories.tempDir
                   : f.folder == Folder::Profile ? KnownDirectories.profileDir
                                                 : KnownDirectories.internetCacheDir;
      std::u16string text(f.stand);
      std::memcpy(dir, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    }

  Listing l;
  Json services = Json::array();
  const char* always = "on every run of the routine";
  const char* found = "only when the routine found its variant";
  {
    using namespace smx4pnp;
    const std::string r = NameOf(CureSmx4pnpFamily);
    for (const auto& v : kEarlyValues) l.value(r, v, "value deleted");
    l.key(r, "HKLM", kServiceKey,
          "key deleted with everything below it, only when the routine found its variant in a "
          "folder only administrators write (a registry link below it is deleted as itself)");
    services.push_back({{"routine", r}, {"name", kServiceName}, {"root", "HKLM"},
                        {"key", kServiceKey}});
    l.key(r, "HKLM", kHelperObjectKey,
          "key deleted with everything below it; its presence counts as found");
    for (const auto& v : kV3Values) l.value(r, v, "value deleted");
    for (const auto& v : kLateValues) l.value(r, v, "value deleted");
    for (const auto* name : kFirstKills) l.kill(r, name, 1, always);
    for (const auto* name : kV3Kills) l.kill(r, name, 1, always);
    for (const auto* name : kLateKills) l.kill(r, name, 1, always);
    l.kill(r, kHelperHostName, kHelperHostKills, found);
    l.sweep(r, "sweep 1", kSweep1);
    const char* const sweepNames[5] = {"sweep 2", "sweep 3", "sweep 4", "sweep 5", "sweep 6"};
    for (int v = 0; v < 5; ++v) l.sweep(r, sweepNames[v], kVariantSweeps[v]);
    for (const auto& f : kSingleFiles)
      if (f.handled) l.single(r, "single files", f.file, true);
  }
  {
    using namespace ahnabc;
    const std::string r = NameOf(CureAhnabcFamily);
    l.key(r, "HKCR", kClassKey, "key deleted with everything below it");
    l.key(r, "HKLM", kHelperObjectKey,
          "key deleted with everything below it");
    for (const auto* name : kKills) l.kill(r, name, 1, always);
    l.kill(r, kHelperHostName, kHelperHostKills, found);
    l.sweep(r, "sweep", kSweep);
  }
  {
    using namespace cress;
    const std::string r = NameOf(CureCressFamily);
    l.registry.push_back({{"routine", r}, {"root", "HKLM"}, {"key", kPolicyRunKey},
                          {"value", kValueName}, {"effect", "value deleted; its presence decides the result"}});
    for (const auto& f : kFiles) l.single(r, "files", f, false);
  }
  {
    const std::string r = NameOf(RestoreImm32);
    for (const auto& f : imm32::kCompanions) l.single(r, "companion libraries", f, false);
    // The companions go only with an infected imm32.dll.
    for (auto& f : l.files)
      if (f["list"] == "companion libraries")
        f["onlyWithInfected"] = Build(imm32::kTarget.folder, imm32::kTarget.tmpl, nullptr, 0, false);
    l.libraries.push_back({{"routine", r},
                           {"path", Build(imm32::kTarget.folder, imm32::kTarget.tmpl, nullptr, 0, false)},
                           {"infectedWhen", "its size differs from the clean size"},
                           {"cleanSize", Sizes(imm32::kCleanSize)}});
  }
  for (const auto* lib : {&kMidimap, &kLpk}) {
    l.libraries.push_back({{"routine", NameOf(lib == &kMidimap ? RestoreMidimap : RestoreLpk)},
                           {"path", Build(lib->target.folder, lib->target.tmpl, nullptr, 0, false)},
                           {"infectedWhen", "it is larger than the threshold (base size + margin)"},
                           {"baseSize", Sizes(lib->baseSize)},
                           {"margin", kLibraryMargin},
                           {"threshold", Sizes(lib->baseSize, kLibraryMargin)}});
  }
  KnownDirectories = saved;

  Json out;
  out["about"] =
      "Indicators of the family that HaesolClear acts on, made from its own tables. Paths are "
      "written as a 32-bit program sees them (on a 64-bit Windows %system% is SysWOW64 and "
      "HKLM\\SOFTWARE keys lie under Wow6432Node).";
  out["folders"] = {
      {"%system%", "the Windows system folder"},
      {"%temp%", "the temporary folder (the token ends with a backslash)"},
      {"%profile%", "the user's profile folder"},
      {"%cache%", "the Internet cache folder"},
      {"%drive%", "the drive of the system folder (as C:)"},
      {"%windows%", "the Windows folder"},
  };
  out["generations"] = {
      {"other", "Windows 2000, XP and XP x64"},
      {"vista", "Windows Vista"},
      {"win7", "Windows 7"},
      {"notJudged",
       "server editions and hosts that report version 6.2 or later (Windows 8 on): their "
       "libraries are never judged by these sizes"},
  };
  out["files"] = l.files;
  out["registry"] = l.registry;
  out["services"] = services;
  out["processes"] = l.processes;
  out["libraries"] = l.libraries;
  return out;
}

}  // namespace hc::tools
