/*
 * Checks who besides the user could change or move a folder, and the preparation of an install
 * folder that rests on that judgement. Access lists are written as SDDL text and converted by
 * Windows itself, so the judging functions get real descriptors. The preparation runs over
 * FakeFolders, a map from path to SDDL text that notes each folder made and counts each one
 * protected. Every case starts from a fresh FakeFolders and must fill in its entries and `install`
 * before the call, because opening and listing answer from them.
 */
#include "kc/hooks/install_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sddl.h>

#include <functional>
#include <map>
#include <vector>

#include "kc/sys/text.hpp"

namespace {

namespace fs = std::filesystem;

// The two accounts differ only in their last part, 1001 against 1002, so they are told apart only
// when the whole SID is compared.
constexpr const wchar_t* kUser = L"S-1-5-21-1-2-3-1001";
constexpr const wchar_t* kOtherUser = L"S-1-5-21-1-2-3-1002";

// Windows allocates the descriptor and leaves it to the caller to free, which LocalMemory takes
// over: the result must be kept for as long as its pointer is in use. Text that does not convert
// fails the test but does not stop it, and the result then holds null.
kc::sys::LocalMemory descriptor(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR converted = nullptr;
  EXPECT_TRUE(
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &converted, nullptr))
      << kc::sys::to_utf8(sddl);
  return kc::sys::LocalMemory(converted);
}

// Owned as in `descriptor`: the SID's pointer is good only while the returned object lives.
kc::sys::LocalMemory sid(const wchar_t* text) {
  PSID converted = nullptr;
  EXPECT_TRUE(::ConvertStringSidToSidW(text, &converted));
  return kc::sys::LocalMemory(converted);
}

// Lists as Windows 10 shows them: the root of the system drive, and a folder
// made in it by hand (it takes the root's handed-down entries).
const std::wstring kDriveRoot =
    L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;"
    L"0x1200a9;;;BU)(A;;LC;;;AU)(A;OICIIO;SDGXGWGR;;;AU)";
// The user owns this folder, so it is not the owner that gives it away but the entry for everyone
// signed in (AU), which reaches the folder itself as well as what is made in it.
const std::wstring kMadeAtTheRoot = std::wstring(L"O:") + kUser +
                                    L"D:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;"
                                    L"AU)(A;OICIIOID;SDGXGWGR;;;AU)";
// A folder of the user's profile: the user, SYSTEM and the Administrators.
const std::wstring kInProfile =
    std::wstring(L"O:") + kUser + L"D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;" + kUser + L")";
// The same three accounts as in kInProfile, but as the folder's own entries: the P flag keeps the
// parent's entries from being handed down, where kInProfile has nothing but inherited ones (ID).
const std::wstring kPrepared =
    std::wstring(L"O:") + kUser + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + kUser + L")";

// The owner counts as well as the entries, because an owner may always rewrite the list: a folder
// of kOtherUser is open to others even though only SYSTEM has an entry. SYSTEM and the
// Administrators pass as owners.
TEST(OthersMayChange, OnlyTheUserSystemAndTheAdministratorsMayChangeIt) {
  const auto user = sid(kUser);
  struct Case {
    std::wstring sddl;
    bool others;
  };
  // Entries that only hand down (IO) do not reach the folder itself, yet they are judged: 0x1301bf
  // for the users (BU) makes the answer true. The same flag on the creator's entry (CO) does not,
  // as it stands for whoever makes the item, and in that row only SYSTEM may make one. A
  // descriptor without a list is true because Windows then grants everyone full access.
  const Case cases[] = {
      {kPrepared, false},
      {kInProfile, false},
      {std::wstring(L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;GA;;;CO)"), false},  // read and run
      {std::wstring(L"O:BAD:P(D;OICI;FA;;;WD)(A;OICI;FA;;;BA)"), false},  // a denial grants nothing
      {kMadeAtTheRoot, true},
      {std::wstring(L"O:") + kOtherUser + L"D:P(A;OICI;FA;;;SY)", true},          // someone else's
      {std::wstring(L"O:") + kUser + L"D:P(A;OICIIO;0x1301bf;;;BU)", true},       // what is made in it
      {std::wstring(L"O:") + kUser + L"D:P(A;;WD;;;" + kOtherUser + L")", true},  // its list
      {std::wstring(L"O:") + kUser, true},                                        // no list
  };
  for (const Case& c : cases) {
    // Held in a variable so that the descriptor is still there while the judgement reads it.
    const auto judged = descriptor(c.sddl);
    EXPECT_EQ(kc::hooks::others_may_change(judged.get(), user.get()), c.others) << kc::sys::to_utf8(c.sddl);
  }
}

// Two descriptors decide, since Windows lets an entry be deleted or renamed through a right on the
// entry itself or through the right to delete children (DT) on the folder that holds it. The
// fourth row shows the second way: kPrepared gives nothing away, but its folder grants DT to
// everyone signed in.
TEST(OthersMayMove, NobodyElseMayDeleteTheFolderNorWhatIsInItsFolder) {
  const auto user = sid(kUser);
  struct Case {
    std::wstring entry;
    std::wstring folder;
    bool others;
  };
  // In the first row the drive's root lets those signed in add folders (LC), and its wider entry
  // for them only hands down (IO), so it gives no right over what is already there. The root's
  // owner is neither the user, SYSTEM nor the Administrators, and is accepted all the same. The
  // right to take ownership (WO) in the last row is enough alone, as a new owner can grant himself
  // the rest.
  const Case cases[] = {
      {kPrepared, kDriveRoot, false},  // users may add folders at the root, but not take one away
      {kInProfile, kInProfile, false},
      {kMadeAtTheRoot, kDriveRoot, true},                                            // whoever signs in may delete it
      {kPrepared, std::wstring(L"O:") + kUser + L"D:(A;;DT;;;AU)", true},            // or delete what is in its folder
      {kPrepared, std::wstring(L"O:") + kOtherUser + L"D:P(A;OICI;FA;;;SY)", true},  // its folder is someone else's
      {std::wstring(L"O:") + kUser + L"D:P(A;;WO;;;BU)", kInProfile, true},          // anyone may take it
  };
  for (const Case& c : cases) {
    const auto entry = descriptor(c.entry);
    const auto folder = descriptor(c.folder);
    EXPECT_EQ(kc::hooks::others_may_move(entry.get(), folder.get(), user.get()), c.others)
        << kc::sys::to_utf8(c.entry) << " in " << kc::sys::to_utf8(c.folder);
  }
}

// Entries as a test says, by path; what is made and protected recorded.
class FakeFolders final : public kc::hooks::FolderAccess {
public:
  // The two flags are independent: a link to a folder has both set.
  struct Entry {
    std::wstring sddl;
    bool folder = true;
    bool link = false;
  };
  // Paths are compared as spelled, letter case included, so a test must write a folder just as the
  // preparation will ask for it.
  std::map<fs::path, Entry> entries;
  // In the order of creation, so a comparison with an expected list also checks that parents come
  // before children.
  std::vector<fs::path> made;
  // Only the calls are counted. The entry's text stays as it was, so a test cannot see from
  // `entries` that a folder was protected.
  int protects = 0;
  fs::path install;  // the folder that the preparation lists
  bool refuse_list = false;

  std::expected<std::optional<kc::hooks::FolderEntry>, kc::sys::SysError> open(const fs::path& path) override {
    const auto found = entries.find(path);
    // A missing path is an answer and not an error: success with nothing in it.
    if (found == entries.end()) return std::nullopt;
    return kc::hooks::FolderEntry{.handle = {},
                                  .folder = found->second.folder,
                                  .link = found->second.link,
                                  .descriptor = descriptor(found->second.sddl)};
  }
  std::expected<void, kc::sys::SysError> create(const fs::path& path, PSECURITY_DESCRIPTOR given) override {
    // Looked at before `refuse_create`, so a path that exists fails for that reason whatever the
    // test refuses.
    if (entries.contains(path)) return std::unexpected(kc::sys::SysError::from_win32("CreateDirectoryW", 183));
    if (refuse_create) return std::unexpected(kc::sys::SysError::from_win32("CreateDirectoryW", ERROR_ACCESS_DENIED));
    // The text made from the given descriptor holds its access list alone, so the owner is put in
    // front, as if the user had made the folder. The entry can then be opened and judged like
    // those a test writes.
    entries[path] = Entry{.sddl = std::wstring(L"O:") + kUser + text_of(given)};
    made.push_back(path);
    return {};
  }
  std::expected<void, kc::sys::SysError> protect(kc::hooks::FolderEntry&, PSECURITY_DESCRIPTOR) override {
    ++protects;
    return {};
  }
  // The entry passed in carries no path and the fake gives it an empty handle, so `install` has to
  // say which folder is meant. A name picks a folder below it, such as `licenses`.
  std::expected<std::vector<kc::sys::FolderEntry>, kc::sys::SysError> list(const kc::hooks::FolderEntry&,
                                                                           std::wstring_view name) override {
    if (refuse_list) return std::unexpected(kc::sys::SysError::from_win32("NtCreateFile", ERROR_SHARING_VIOLATION));
    const fs::path listed = name.empty() ? install : install / name;
    std::vector<kc::sys::FolderEntry> found;
    for (const auto& [path, entry] : entries) {
      // Only direct children are listed. The root of a drive is its own parent path, so without
      // the second test it would be found in itself.
      if (path.parent_path() != listed || path == listed) continue;
      found.push_back({path.filename().wstring(), (entry.folder ? DWORD{FILE_ATTRIBUTE_DIRECTORY} : DWORD{0}) |
                                                      (entry.link ? DWORD{FILE_ATTRIBUTE_REPARSE_POINT} : DWORD{0})});
    }
    return found;
  }
  bool refuse_create = false;

private:
  // Asks for the access list only, so the text starts at "D:" and has no owner.
  static std::wstring text_of(PSECURITY_DESCRIPTOR given) {
    LPWSTR text = nullptr;
    EXPECT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(given, SDDL_REVISION_1,
                                                                       DACL_SECURITY_INFORMATION, &text, nullptr));
    // Frees the text Windows allocated when the function ends, after the returned string has been
    // copied from it.
    const kc::sys::LocalMemory owned(text);
    return text;
  }
};

// Being movable is told before being changeable: kMadeAtTheRoot and the folder of another owner
// fail both judgements, and both are refused with "can move or replace". The refusal for change
// shows only in the row whose added entry hands rights down to new items.
TEST(UserInstallFolder, IsMadeOrProtectedOnlyWhenNobodyElseCanChangeOrMoveIt) {
  const auto user = sid(kUser);
  const fs::path profile = LR"(C:\Users\me\AppData\Local)";
  struct Case {
    const char* name;
    fs::path folder;
    std::function<void(FakeFolders&)> arrange;
    // Compared as a beginning, since a system error's own text may follow it.
    const char* refusal;  // null: prepared
    std::vector<fs::path> made;
  };
  // What was asked is refused for its reason, and nothing is made or protected.
  const Case cases[] = {
      {"missing, below the profile",
       profile / "Programs" / "KESTAL Core",
       [](FakeFolders&) {},
       nullptr,
       {profile / "Programs", profile / "Programs" / "KESTAL Core"}},
      {"missing, at the root of a drive", LR"(C:\KESTAL Core)", [](FakeFolders&) {}, nullptr, {LR"(C:\KESTAL Core)"}},
      {"an earlier install's",
       LR"(C:\KESTAL Core)",
       [](FakeFolders& f) { f.entries[LR"(C:\KESTAL Core)"] = {.sddl = kPrepared}; },
       nullptr,
       {}},
      {"made by hand at the root of a drive",
       LR"(C:\KESTAL Core)",
       [](FakeFolders& f) { f.entries[LR"(C:\KESTAL Core)"] = {.sddl = kMadeAtTheRoot}; },
       R"(other users of this PC can move or replace C:\KESTAL Core)",
       {}},
      {"others may change but not move it",
       profile / "KESTAL Core",
       [&](FakeFolders& f) { f.entries[profile / "KESTAL Core"] = {.sddl = kInProfile + L"(A;OICIIO;0x1301bf;;;BU)"}; },
       R"(other users of this PC can change C:\Users\me\AppData\Local\KESTAL Core)",
       {}},
      {"in a folder others can move",
       LR"(C:\Apps\KESTAL Core)",
       [](FakeFolders& f) { f.entries[LR"(C:\Apps)"] = {.sddl = kMadeAtTheRoot}; },
       R"(other users of this PC can move or replace C:\Apps)",
       {}},
      {"someone else's",
       profile / "KESTAL Core",
       [&](FakeFolders& f) {
         // No entry names another user here, so the refusal comes from the owner alone.
         f.entries[profile / "KESTAL Core"] = {.sddl = std::wstring(L"O:") + kOtherUser + L"D:P(A;OICI;FA;;;SY)"};
       },
       R"(other users of this PC can move or replace C:\Users\me\AppData\Local\KESTAL Core)",
       {}},
      {"a link",
       profile / "KESTAL Core",
       [&](FakeFolders& f) { f.entries[profile / "KESTAL Core"] = {.sddl = kInProfile, .link = true}; },
       R"(C:\Users\me\AppData\Local\KESTAL Core is a link)",
       {}},
      {"a file",
       profile / "KESTAL Core",
       [&](FakeFolders& f) { f.entries[profile / "KESTAL Core"] = {.sddl = kInProfile, .folder = false}; },
       R"(C:\Users\me\AppData\Local\KESTAL Core is not a folder)",
       {}},
      {"where the user may not make folders",
       LR"(C:\Program Files\KESTAL Core)",
       [](FakeFolders& f) {
         // Nobody but the system's accounts can change this folder, so the judgement lets it pass
         // and the refusal has to come from the attempt to create.
         f.entries[LR"(C:\Program Files)"] = {
             .sddl =
                 L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;"
                 L"BA)(A;OICI;0x1200a9;;;BU)"};
         f.refuse_create = true;
       },
       R"(C:\Program Files\KESTAL Core: CreateDirectoryW failed)",
       {}},
      {"not a full path", "KESTAL Core", [](FakeFolders&) {}, "it is not a full path", {}},
  };
  // A case's failed assertion ends that case alone.
  const auto check = [&](const Case& c) {
    FakeFolders folders;
    // Every folder above the chosen one must have an entry, or it would count as missing and be
    // made too. With the profile in place, the first case makes just `Programs` and `KESTAL Core`.
    folders.entries[LR"(C:\)"] = {.sddl = kDriveRoot};
    for (const fs::path& part :
         {fs::path(LR"(C:\Users)"), fs::path(LR"(C:\Users\me)"), fs::path(LR"(C:\Users\me\AppData)"), profile}) {
      folders.entries[part] = {.sddl = kInProfile};
    }
    // Must follow the loop, which would otherwise put kInProfile over it. This one belongs to
    // SYSTEM, and the users may only read it.
    folders.entries[LR"(C:\Users)"].sddl = L"O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
    // Runs after the common entries, so a case can replace them, and before the count below, so
    // what it adds is not taken for something the preparation made.
    c.arrange(folders);
    folders.install = c.folder;
    const auto before = folders.entries.size();
    const auto prepared = kc::hooks::prepare_install_folder(c.folder, user.get(), folders);
    EXPECT_EQ(folders.made, c.made);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(prepared) << prepared.error().reason;
      EXPECT_EQ(*prepared, kc::hooks::FolderPrepared::Protected);
      EXPECT_EQ(folders.protects, 1);
      // Each folder made has the protected list from its creation.
      for (const auto& path : c.made) {
        // The text is what `create` was given, as `protect` leaves entries alone. A folder made
        // with an open list and protected only afterwards would fail here.
        const auto made = descriptor(folders.entries[path].sddl);
        EXPECT_FALSE(kc::hooks::others_may_change(made.get(), user.get())) << path.string();
      }
      return;
    }
    ASSERT_FALSE(prepared);
    EXPECT_THAT(prepared.error().reason, ::testing::StartsWith(c.refusal));
    // This flag is kept for a folder refused over its contents; these refusals are about rights,
    // kind or path.
    EXPECT_FALSE(prepared.error().holds_others);
    EXPECT_EQ(folders.protects, 0);
    EXPECT_EQ(folders.entries.size(), before);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// A folder chosen for the install may be one of the user's own with other
// things in it: the product goes only into one that is empty or holds nothing
// but the product's files, and an update of an earlier install there leaves
// what the user has put in since, and the folder's list, as they are.
TEST(UserInstallFolder, AnExistingFolderIsTakenOnlyWhenItHoldsNothingButTheProduct) {
  // All folders here pass the judgement of rights, so the outcome depends only on what the chosen
  // one holds.
  const auto user = sid(kUser);
  const fs::path chosen = LR"(C:\Users\me\Games)";
  enum class Outcome { Protected, KeptAsItIs, HoldsOthers };
  // A name may lead through a folder, as `licenses\fmt.txt` does, but that folder is not implied:
  // it needs an item of its own to be listed.
  struct Item {
    const wchar_t* name;  // below the chosen folder
    bool folder = false;
    bool link = false;
  };
  struct Case {
    const char* name;
    std::vector<Item> items;
    Outcome outcome;
    const char* reason = "";
  };
  // What the product left behind decides between the last two outcomes. `uninstall.exe` beside
  // `notes.txt` is refused, while `kestal-core.exe` and `uninstall.exe` beside a game are taken as
  // an install to update, and the folder is kept as it is. A product's name counts only with the
  // right kind: a folder or a link called `kestal-ui.exe` is someone else's.
  const Case cases[] = {
      {"empty", {}, Outcome::Protected},
      {"an earlier install's",
       {{L"kestal-core.exe"},
        {L"kestal-ui.exe"},
        {L"kestal-core-service.exe"},
        {L"uninstall.exe"},
        {L"licenses", true},
        {L"licenses\\fmt.txt"},
        {L"licenses\\ibm-plex.txt"}},
       Outcome::Protected},
      {"an earlier install's, in other letters", {{L"KESTAL-CORE.EXE"}, {L"Licenses", true}}, Outcome::Protected},
      {"a half-removed install's", {{L"uninstall.exe"}}, Outcome::Protected},
      {"the user's game",
       {{L"Some Game", true}, {L"Some Game\\game.exe"}},
       Outcome::HoldsOthers,
       "it holds Some Game, which is not the product's"},
      {"a file of the user's beside a product's name",
       {{L"uninstall.exe"}, {L"notes.txt"}},
       Outcome::HoldsOthers,
       "it holds notes.txt, which is not the product's"},
      {"a folder under a program's name",
       {{L"kestal-ui.exe", true}},
       Outcome::HoldsOthers,
       "it holds kestal-ui.exe, which is not the product's"},
      {"a link under a program's name",
       {{L"kestal-ui.exe", false, true}},
       Outcome::HoldsOthers,
       "it holds kestal-ui.exe, which is not the product's"},
      {"a text of the user's among the licences",
       {{L"licenses", true}, {L"licenses\\fmt.txt"}, {L"licenses\\notes.txt"}},
       Outcome::HoldsOthers,
       "it holds licenses\\notes.txt, which is not the product's"},
      {"licences behind a link",
       {{L"licenses", true, true}},
       Outcome::HoldsOthers,
       "it holds licenses, which is not the product's"},
      {"an earlier install, and the user's game since",
       {{L"kestal-core.exe"}, {L"uninstall.exe"}, {L"Some Game", true}, {L"Some Game\\game.exe"}},
       Outcome::KeptAsItIs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFolders folders;
    folders.entries[LR"(C:\)"] = {.sddl = kDriveRoot};
    for (const fs::path& part :
         {fs::path(LR"(C:\Users)"), fs::path(LR"(C:\Users\me)"), fs::path(LR"(C:\Users\me\Games)")}) {
      // The chosen folder is among these, so it exists already and nothing may be made.
      folders.entries[part] = {.sddl = kInProfile};
    }
    for (const Item& item : c.items) {
      folders.entries[chosen / item.name] = {.sddl = kInProfile, .folder = item.folder, .link = item.link};
    }
    folders.install = chosen;
    const auto prepared = kc::hooks::prepare_install_folder(chosen, user.get(), folders);
    EXPECT_TRUE(folders.made.empty());
    switch (c.outcome) {
      case Outcome::Protected:
      case Outcome::KeptAsItIs:
        // Unlike in the test above, a failed assertion here leaves the whole test, the remaining
        // cases included.
        ASSERT_TRUE(prepared) << prepared.error().reason;
        EXPECT_EQ(*prepared, c.outcome == Outcome::Protected ? kc::hooks::FolderPrepared::Protected
                                                             : kc::hooks::FolderPrepared::KeptAsItIs);
        // An update into a folder with the user's things in it succeeds without touching the
        // folder's list.
        EXPECT_EQ(folders.protects, c.outcome == Outcome::Protected ? 1 : 0);
        break;
      case Outcome::HoldsOthers:
        ASSERT_FALSE(prepared);
        EXPECT_TRUE(prepared.error().holds_others);
        // Compared whole, so the text must name the very item, with its path below the chosen
        // folder.
        EXPECT_EQ(prepared.error().reason, c.reason);
        EXPECT_EQ(folders.protects, 0);
        break;
    }
  }

  // What it holds cannot be read: refused for that, and left as it is.
  FakeFolders unreadable;
  unreadable.entries[LR"(C:\)"] = {.sddl = kDriveRoot};
  // With this list the folder passes the judgement of rights, so that the preparation gets as far
  // as listing it.
  unreadable.entries[LR"(C:\Games)"] = {.sddl = kPrepared};
  unreadable.install = LR"(C:\Games)";
  unreadable.refuse_list = true;
  const auto prepared = kc::hooks::prepare_install_folder(LR"(C:\Games)", user.get(), unreadable);
  ASSERT_FALSE(prepared);
  // Contents that could not be read are not reported as someone else's.
  EXPECT_FALSE(prepared.error().holds_others);
  EXPECT_THAT(prepared.error().reason, ::testing::StartsWith(R"(C:\Games: NtCreateFile failed)"));
  EXPECT_EQ(unreadable.protects, 0);
}

}  // namespace
