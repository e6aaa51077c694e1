// The engine's rules for numbers and texts from outside, without a server:
// sizes and ranges, the block list of a huge file, redirect targets as RFC
// 3986 resolves them, what may follow a redirect, the Zone.Identifier text,
// settings and journals read back from the disk, and long file names.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "download_engine/atomic_file.h"
#include "download_engine/disk_space.h"
#include "download_engine/file_names.h"
#include "download_engine/journal.h"
#include "download_engine/record_codec.h"
#include "download_engine/redirect_rules.h"
#include "download_engine/settings.h"
#include "download_engine/size_rules.h"
#include "download_engine/text.h"
#include "download_engine/task_texts.h"
#include "download_engine/zone_identifier.h"

namespace {

using namespace engine;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(SizeRules, NumbersAreCheckedBeforeTheyAreNarrowedOrAdded) {
  EXPECT_TRUE(ValidSize(0));
  EXPECT_TRUE(ValidSize(kMaxResourceSize));
  EXPECT_FALSE(ValidSize(-1));
  EXPECT_FALSE(ValidSize(kMaxResourceSize + 1));
  int64_t sum = 0;
  EXPECT_TRUE(CheckedAdd(INT64_MAX - 1, 1, &sum));
  EXPECT_FALSE(CheckedAdd(INT64_MAX, 1, &sum));
  EXPECT_FALSE(CheckedAdd(INT64_MIN, -1, &sum));
  int32_t small = 0;
  uint32_t unsignedSmall = 0;
  size_t length = 0;
  EXPECT_TRUE(Narrowed(int64_t(INT32_MIN), &small));
  EXPECT_FALSE(Narrowed(int64_t(INT32_MAX) + 1, &small));
  EXPECT_FALSE(Narrowed(int64_t(-1), &unsignedSmall));
  EXPECT_TRUE(Narrowed(int64_t(UINT32_MAX), &unsignedSmall));
  // The case a 32-bit size_t must refuse: 2^32 + 4 blocks.
  EXPECT_EQ(sizeof(size_t) == 8, Narrowed((int64_t(1) << 32) + 4, &length));
  EXPECT_EQ(0u, ClampToUint32(-5.0));
  EXPECT_EQ(UINT32_MAX, ClampToUint32(1e20));
  EXPECT_EQ(0u, ClampToUint32(0.0 / 0.0));
}

TEST(SizeRules, RangesFromTheJournalMustFitTogetherAndInTheFile) {
  const int64_t mib = 1 << 20;
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    int64_t size;
    bool valid;
  } cases[] = {
      {"empty", {}, -1, true},
      {"one open range while the size is unknown", {{0, -1, 5 * mib}}, -1, true},
      {"two closed ranges", {{0, mib, mib}, {mib, 3 * mib, 10}}, 3 * mib, true},
      {"in any order", {{mib, 3 * mib, 10}, {0, mib, mib}}, 3 * mib, true},
      {"more bytes than the range spans", {{0, mib, mib + 1}}, 3 * mib, false},
      {"begin plus done would overflow", {{INT64_MAX - 1, -1, 5}}, -1, false},
      {"done would overflow", {{5, 10, INT64_MAX}}, 10, false},
      {"negative begin", {{-1, 10, 0}}, 10, false},
      {"ends beyond the size", {{0, 2 * mib, 0}}, mib, false},
      {"overlapping", {{0, 2 * mib, 0}, {mib, 3 * mib, 0}}, 3 * mib, false},
      {"open while the size is known", {{0, -1, 0}}, mib, false},
      {"end before begin", {{10, 5, 0}}, 20, false},
      {"a size beyond any disk", {{0, 10, 0}}, kMaxResourceSize + 1, false},
  };
  for (const auto& c : cases) {
    std::wstring reason;
    EXPECT_EQ(c.valid, ValidSegments(c.segments, c.size, &reason)) << c.what;
    if (!c.valid) {
      EXPECT_FALSE(reason.empty()) << c.what;
    }
  }
  std::vector<Segment> many(kMaxSegments + 1);
  for (size_t i = 0; i < many.size(); ++i) many[i] = {int64_t(i) * 2, int64_t(i) * 2 + 1, 0};
  std::wstring reason;
  EXPECT_FALSE(ValidSegments(many, -1, &reason)) << "a bounded number of ranges";

  std::vector<Segment> clipped = {{0, mib, mib}, {mib, 2 * mib, 100}, {2 * mib, 3 * mib, 0}};
  EXPECT_TRUE(ClipToFile(&clipped, mib / 2));
  EXPECT_EQ(mib / 2, clipped[0].done);
  EXPECT_EQ(0, clipped[1].done);
  EXPECT_FALSE(ClipToFile(&clipped, 3 * mib)) << "a long enough file takes nothing away";
}

TEST(BlockList, AHugeSizeGivesABoundedTextThatStillCoversTheWholeFile) {
  const int64_t mib = kBlockSize;
  // (2^32 + 4) MiB: on a 32-bit engine the old block count was cast to 4.
  const int64_t huge = ((int64_t(1) << 32) + 4) * mib;
  std::wstring text = BlockStatusText(huge, {{0, huge, 3 * mib}});
  ASSERT_LE(text.size(), size_t(kMaxBlocks));
  ASSERT_GT(text.size(), size_t(kMaxBlocks) / 2) << "coarsened only as far as needed";
  EXPECT_EQ(L'1', text[0]) << "3 MiB of the first block";
  EXPECT_EQ(std::wstring::npos, text.find_first_not_of(L'0', 1));
  const int64_t block = BlockSizeFor(huge);
  EXPECT_EQ(0, block % mib);
  EXPECT_EQ(block, BlockSizeFor(huge - 1) == block ? block : BlockSizeFor(huge));
  EXPECT_EQ(static_cast<size_t>((huge + block - 1) / block), text.size());

  EXPECT_EQ(size_t(kMaxBlocks), BlockStatusText(kMaxBlocks * mib, {}).size()) << "1 MiB blocks up to the bound";
  EXPECT_EQ(size_t(kMaxBlocks / 2 + 1), BlockStatusText(kMaxBlocks * mib + 1, {}).size()) << "then 2 MiB blocks";
  EXPECT_LE(BlockStatusText(INT64_MAX, {{0, -1, INT64_MAX}}).size(), size_t(kMaxBlocks));
  EXPECT_EQ(L"22", BlockStatusText(2 * mib, {{0, 2 * mib, 2 * mib}, {5 * mib, -1, INT64_MAX}}))
      << "a range beyond the end counts for nothing";
}

TEST(RedirectRules, TargetsResolveAsRfc3986sExamplesWithoutTheFragment) {
  // RFC 3986, 5.4: base "http://a/b/c/d;p?q". The fragment is dropped (it is never sent).
  const wchar_t* base = L"http://a/b/c/d;p?q";
  struct Case {
    const wchar_t* reference;
    const wchar_t* rfc;
  } cases[] = {
      {L"g", L"http://a/b/c/g"},          {L"./g", L"http://a/b/c/g"},       {L"g/", L"http://a/b/c/g/"},
      {L"/g", L"http://a/g"},             {L"?y", L"http://a/b/c/d;p?y"},    {L"g?y", L"http://a/b/c/g?y"},
      {L"#s", L"http://a/b/c/d;p?q"},     {L"g#s", L"http://a/b/c/g"},       {L"g?y#s", L"http://a/b/c/g?y"},
      {L";x", L"http://a/b/c/;x"},        {L"g;x", L"http://a/b/c/g;x"},     {L"g;x?y#s", L"http://a/b/c/g;x?y"},
      {L"", L"http://a/b/c/d;p?q"},       {L".", L"http://a/b/c/"},          {L"./", L"http://a/b/c/"},
      {L"..", L"http://a/b/"},            {L"../", L"http://a/b/"},          {L"../g", L"http://a/b/g"},
      {L"../..", L"http://a/"},           {L"../../", L"http://a/"},         {L"../../g", L"http://a/g"},
      {L"../../../g", L"http://a/g"},     {L"../../../../g", L"http://a/g"}, {L"/./g", L"http://a/g"},
      {L"/../g", L"http://a/g"},          {L"g.", L"http://a/b/c/g."},       {L".g", L"http://a/b/c/.g"},
      {L"g..", L"http://a/b/c/g.."},      {L"..g", L"http://a/b/c/..g"},     {L"./../g", L"http://a/b/g"},
      {L"./g/.", L"http://a/b/c/g/"},     {L"g/./h", L"http://a/b/c/g/h"},   {L"g/../h", L"http://a/b/c/h"},
      {L"g;x=1/./y", L"http://a/b/c/g;x=1/y"}, {L"g;x=1/../y", L"http://a/b/c/y"},
      {L"g?y/./x", L"http://a/b/c/g?y/./x"},   {L"g?y/../x", L"http://a/b/c/g?y/../x"},
      {L"g#s/./x", L"http://a/b/c/g"},         {L"g#s/../x", L"http://a/b/c/g"},
      // The RFC's backward-compatible reading, which browsers follow.
      {L"http:g", L"http://a/b/c/g"},
      // The system adds the root path an empty one stands for (RFC 3986, 6.2.3).
      {L"//g", L"http://g/"},
      {L"https://o/x?k#f", L"https://o/x?k"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::wstring(c.rfc), ResolveUrl(base, c.reference)) << "reference \"" << Narrow(c.reference) << "\"";
}

TEST(RedirectRules, OriginsAndDowngrades) {
  EXPECT_EQ(L"http://h:80", OriginOf(L"http://H/x"));
  EXPECT_EQ(L"https://h:443", OriginOf(L"HTTPS://h:443/"));
  EXPECT_EQ(L"", OriginOf(L"ftp://h/x"));
  EXPECT_TRUE(SameOrigin(L"http://h/a", L"http://h:80/b?c"));
  EXPECT_FALSE(SameOrigin(L"http://h/a", L"https://h/a")) << "the scheme is part of the origin";
  EXPECT_FALSE(SameOrigin(L"http://h/a", L"http://h:81/a"));
  EXPECT_FALSE(SameOrigin(L"http://h/a", L"http://g/a"));
  EXPECT_FALSE(SameOrigin(L"", L"")) << "nothing is the same origin as nothing";
  EXPECT_TRUE(IsDowngrade(L"https://h/a", L"http://h/a"));
  EXPECT_TRUE(IsDowngrade(L"HTTPS://h/a", L"Http://other/"));
  EXPECT_FALSE(IsDowngrade(L"http://h/a", L"https://h/a"));
  EXPECT_FALSE(IsDowngrade(L"https://h/a", L"https://g/a"));
}

TEST(ZoneIdentifier, TheTextNamesTheInternetZoneAndCarriesNoCredentialsOrExtraLines) {
  EXPECT_EQ("[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=http://pages.example/list\r\nHostUrl=https://files.example/a.exe\r\n",
            ZoneIdentifierText(L"https://files.example/a.exe", L"http://pages.example/list"));
  EXPECT_EQ("[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://files.example/a.exe?x=1\r\n",
            ZoneIdentifierText(L"https://user:secret@files.example/a.exe?x=1#part", L""))
      << "no user name or password, no fragment, no empty referrer line";
  std::string text = ZoneIdentifierText(L"http://h/a\r\nZoneId=0\u00E9", L"javascript:alert(1)");
  EXPECT_EQ(std::string::npos, text.find("ZoneId=0")) << text;
  EXPECT_EQ(std::string::npos, text.find("ReferrerUrl")) << "only http and https addresses";
  EXPECT_EQ(std::string::npos, text.find("javascript"));
  text = ZoneIdentifierText(L"http://h/r\u00E9sum\u00E9.exe", L"");
  EXPECT_NE(std::string::npos, text.find("HostUrl=http://h/r%C3%A9sum%C3%A9.exe\r\n")) << text;
}

TEST(DiskSpace, TheReasonSaysWhatIsNeededAndWhatIsFree) {
  EXPECT_EQ(L"not enough disk space: 4503599631564800 bytes needed, 1048576 free",
            NotEnoughSpace(4503599631564800LL, 1048576));
  uint64_t free = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  EXPECT_TRUE(FreeSpaceOf(temp, &free));
  EXPECT_GT(free, 0u);
  EXPECT_TRUE(FreeSpaceOf(std::wstring(temp) + L"not-there-yet.bin.part", &free)) << "a file's folder counts";
  EXPECT_TRUE(IsDiskFull(ERROR_DISK_FULL));
  EXPECT_TRUE(IsDiskFull(ERROR_HANDLE_DISK_FULL));
  EXPECT_FALSE(IsDiskFull(ERROR_ACCESS_DENIED));
}

class StoredFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"halvo-rules-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
  }
  void TearDown() override {
    for (const wchar_t* name : {L"settings.txt", L"work.journal", L"finished.journal", L"work.journal.new",
                                L"finished.journal.new", L"work.journal.damaged", L"finished.journal.damaged",
                                L"work.log", L"work.log.new", L"work.log.damaged"})
      DeleteFileW((folder_ + L"\\" + name).c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring Path(const wchar_t* name) const { return folder_ + L"\\" + name; }
  void Write(const wchar_t* name, const std::string& bytes) { ASSERT_EQ(0u, ReplaceFileContent(Path(name), bytes)); }
  static FinishedEntry Entry(uint64_t id, const std::wstring& name) {
    FinishedEntry entry;
    entry.id = id;
    entry.key = entry.url = L"http://h/" + name;
    entry.folder = L"C:\\Downloads";
    entry.fileName = name;
    entry.path = L"C:\\Downloads\\" + name;
    entry.size = 10;
    return entry;
  }
  std::wstring folder_;
};

TEST_F(StoredFiles, SettingsThatBreakASettersRuleMakeTheFileDamaged) {
  struct Case {
    const char* what;
    std::string text;
    bool damaged;
  } cases[] = {
      {"the file the engine writes", "download_limit_kib=700\nmax_downloads=3\nclient_version=A/1\nauto_start=0\n", false},
      {"comments, empty lines and other versions' names", "# x\n\nsome_future_setting=7\nretries=3\n", false},
      {"a negative rate", "download_limit_kib=-1\n", true},
      {"a rate that is not a number", "download_limit_kib=fast\n", true},
      {"too many downloads", "max_downloads=101\n", true},
      {"a disk cache too large", "disk_cache_kib=262145\n", true},
      {"a line break in the client version", "client_version=A\\r\\nX-Injected: 1\n", true},
      {"a flag that is not 0 or 1", "auto_start=2\n", true},
      {"a proxy port out of range", "proxy_host=p.example\nproxy_port=70000\nproxy_kind=http\n", true},
      {"a proxy host with a line break", "proxy_host=p\\r\\nX: 1\nproxy_port=8080\n", true},
      {"a peer identity that is not one", "peer_id=xyz\n", true},
      {"a cookie with a line break", "cookie=a\t1\\r\\nX: 2\th.example\t/\t0\n", true},
      {"a line without a value", "retries\n", true},
      {"a body limit of nothing", "max_unsized_mib=0\n", true},
      {"text that is not UTF-8", std::string("client_version=\xC3\x28\n"), true},
  };
  for (const auto& c : cases) {
    Write(L"settings.txt", c.text);
    bool damaged = false;
    Settings settings = LoadSettings(Path(L"settings.txt"), &damaged);
    EXPECT_EQ(c.damaged, damaged) << c.what;
    if (damaged) {
      EXPECT_EQ(0, settings.downloadLimitKiB) << c.what << ": the defaults";
      EXPECT_EQ(5, settings.maxDownloads) << c.what;
      EXPECT_TRUE(settings.clientVersion.empty()) << c.what;
    }
  }
  Write(L"settings.txt", "download_limit_kib=700\nmax_unsized_mib=9\n");
  bool damaged = true;
  Settings settings = LoadSettings(Path(L"settings.txt"), &damaged);
  EXPECT_FALSE(damaged);
  EXPECT_EQ(700, settings.downloadLimitKiB);
  EXPECT_EQ(9, settings.maxUnsizedMiB);
  Settings defaults = LoadSettings(Path(L"missing.txt"), &damaged);
  EXPECT_FALSE(damaged) << "a missing file is no damage";
  EXPECT_EQ(4096, defaults.maxUnsizedMiB) << "a body without a length stops at 4 GiB unless set";
}

TEST_F(StoredFiles, ADamagedFinishedJournalGivesBackEveryRecordThatPassesItsOwnCheck) {
  std::string bytes = EncodeFinished({Entry(1, L"one.bin"), Entry(2, L"two.bin"), Entry(3, L"three.bin")});
  std::vector<FinishedEntry> entries;
  ASSERT_TRUE(DecodeFinished(bytes, &entries));
  ASSERT_EQ(3u, entries.size());
  size_t at = bytes.find("two.bin");
  ASSERT_NE(std::string::npos, at);
  bytes[at] ^= 0x01;
  EXPECT_FALSE(DecodeFinished(bytes, &entries)) << "damaged";
  ASSERT_EQ(2u, entries.size()) << "only the damaged record is lost";
  EXPECT_EQ(L"one.bin", entries[0].fileName);
  EXPECT_EQ(L"three.bin", entries[1].fileName);

  // Through the journal: set aside, and the sound records loaded.
  Write(L"finished.journal", bytes);
  Journal journal(folder_);
  JournalContent content = journal.Load();
  EXPECT_TRUE(content.finishedDamaged);
  EXPECT_EQ(2u, content.finished.size());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Path(L"finished.journal.damaged").c_str()));
  EXPECT_EQ(4u, content.nextId) << "ids stay unique past the lost record";
}

TEST_F(StoredFiles, AJournalOfTheFirstFormatIsStillRead) {
  // Version 1: no checksum per record, one over the whole file.
  std::string body = "halvo-engine-finished 1\n" +
                     WideToUtf8(EncodeRecord({L"finished", L"4", L"http://h/a", L"http://h/a", L"C:\\Downloads",
                                              L"a.bin", L"C:\\Downloads\\a.bin", L"10", L"http://h/a", L"", L"5",
                                              L"133000000000000000", L"133000000000000001"})) +
                     "\n";
  char trailer[64];
  std::snprintf(trailer, sizeof trailer, "end\t1\t%016llx\n", Checksum(body));
  std::vector<FinishedEntry> entries;
  ASSERT_TRUE(DecodeFinished(body + trailer, &entries));
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(L"C:\\Downloads\\a.bin", entries[0].path);
  EXPECT_EQ(4u, entries[0].id);
  body[body.size() - 3] ^= 0x01;
  EXPECT_FALSE(DecodeFinished(body + trailer, &entries)) << "damage is still found";
  EXPECT_TRUE(entries.empty()) << "a damaged first-format file has nothing to vouch for its records";
}

TEST_F(StoredFiles, JournalRecordsWithNumbersOutOfRangeOrPathsOutsideTheirFolderAreRefused) {
  auto decodes = [](const FinishedEntry& entry) {
    std::vector<FinishedEntry> entries;
    return DecodeFinished(EncodeFinished({entry}), &entries) && entries.size() == 1;
  };
  FinishedEntry entry = Entry(1, L"a.bin");
  EXPECT_TRUE(decodes(entry));
  entry.size = -5;
  EXPECT_FALSE(decodes(entry)) << "a negative size";
  entry = Entry(1, L"a.bin");
  entry.size = kMaxResourceSize + 1;
  EXPECT_FALSE(decodes(entry)) << "a size beyond any disk";
  entry = Entry(1, L"a.bin");
  entry.path = L"C:\\Windows\\system32\\kernel32.dll";
  EXPECT_FALSE(decodes(entry)) << "a path that is not the name in the folder: DeleteDownload2 would delete it";
  entry = Entry(1, L"..");
  entry.path = L"C:\\Downloads\\..";
  EXPECT_FALSE(decodes(entry));
  entry = Entry(1, L"a.bin");
  entry.folder = L"C:\\Downloads\\..\\Windows";
  entry.path = L"C:\\Downloads\\..\\Windows\\a.bin";
  EXPECT_FALSE(decodes(entry));

  auto workDecodes = [](const Task& task) {
    std::vector<Task> work;
    uint64_t nextId;
    return DecodeWork(EncodeWork({task}, 2), &work, &nextId) && work.size() == 1;
  };
  Task task;
  task.id = 1;
  task.connections = 1;
  EXPECT_TRUE(workDecodes(task));
  task.errorCode = 0;
  task.segments = {{INT64_MAX - 1, -1, 5}};
  EXPECT_FALSE(workDecodes(task)) << "a range beginning beyond any file";
  task.segments = {{0, -1, INT64_MAX}};
  EXPECT_FALSE(workDecodes(task)) << "begin plus done beyond any file";
  task.segments.clear();
  task.size = -7;
  EXPECT_FALSE(workDecodes(task)) << "a size below -1";
}

TEST_F(StoredFiles, ALeftoverOfAnInterruptedSaveIsTakenOnlyWhenTheFileIsMissingAndItIsWhole) {
  std::string good = EncodeFinished({Entry(1, L"one.bin")});
  Write(L"finished.journal.new", good);
  Journal journal(folder_);
  JournalContent content = journal.Load();
  EXPECT_EQ(1u, content.finished.size()) << "the first save was interrupted before its rename";
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Path(L"finished.journal.new").c_str()));

  Write(L"finished.journal.new", good.substr(0, good.size() / 2));
  content = journal.Load();
  EXPECT_EQ(1u, content.finished.size()) << "the file itself stands; a torn leftover is dropped";
  EXPECT_FALSE(content.finishedDamaged);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Path(L"finished.journal.new").c_str()));
}

TEST(LongNames, ACountedNameStaysWithinTheLimit) {
  auto taken = [](const std::wstring&) { return false; };
  auto firstTaken = [](const std::wstring& name) {
    return [name](const std::wstring& candidate) { return candidate == name; };
  };
  std::wstring longStem(246, L's');
  std::wstring name = longStem + L".exe";  // 250 characters: the longest allowed
  std::wstring counted = UniqueName(name, firstTaken(name), 250);
  EXPECT_EQ(250u, counted.size());
  EXPECT_EQ(L" (1).exe", counted.substr(counted.size() - 8)) << "the extension stays";
  EXPECT_EQ(name, UniqueName(name, taken, 250));
  std::wstring longExtension = L"a." + std::wstring(248, L'e');
  counted = UniqueName(longExtension, firstTaken(longExtension), 250);
  EXPECT_LE(counted.size(), 250u);
  EXPECT_EQ(L" (1)", counted.substr(counted.size() - 4)) << "an extension too long to keep gives way";
  std::wstring pairs;
  for (int i = 0; i < 125; ++i) pairs += L"\U0001F600";  // 250 UTF-16 units
  counted = UniqueName(pairs, firstTaken(pairs), 250);
  EXPECT_LE(counted.size(), 250u);
  std::wstring stem = counted.substr(0, counted.size() - 4);
  EXPECT_FALSE(stem.back() >= 0xD800 && stem.back() <= 0xDBFF) << "never half of a surrogate pair";

  std::wstring folder = L"C:\\" + std::wstring(200, L'f');
  EXPECT_EQ(MAX_PATH - 1 - 5 - folder.size() - 1, MaxNameLength(folder)) << "the path with \".part\" fits";
  std::wstring path, reason;
  std::wstring fitting(MaxNameLength(folder), L'n');
  EXPECT_TRUE(JoinTarget(folder, fitting, &path, &reason));
  EXPECT_FALSE(JoinTarget(folder, fitting + L"n", &path, &reason));
  EXPECT_TRUE(JoinTarget(folder, UniqueName(fitting, firstTaken(fitting), MaxNameLength(folder)), &path, &reason));
}

TEST(LongNames, OnlyAPlainNameInAProperFolderIsAFileTheEngineMayDelete) {
  EXPECT_TRUE(IsFileInFolder(L"C:\\Downloads", L"a.bin", L"C:\\Downloads\\a.bin"));
  EXPECT_TRUE(IsFileInFolder(L"C:\\", L"a.bin", L"C:\\a.bin"));
  EXPECT_FALSE(IsFileInFolder(L"C:\\Downloads", L"a.bin", L"C:\\Downloads\\b.bin"));
  EXPECT_FALSE(IsFileInFolder(L"C:\\Downloads", L"..\\a.bin", L"C:\\Downloads\\..\\a.bin"));
  EXPECT_FALSE(IsFileInFolder(L"relative", L"a.bin", L"relative\\a.bin"));
  EXPECT_FALSE(IsFileInFolder(L"C:\\Downloads\\", L"a.bin", L"C:\\Downloads\\a.bin")) << "the folder as the engine keeps it";
  EXPECT_FALSE(IsFileInFolder(L"\\\\?\\C:\\x", L"a.bin", L"\\\\?\\C:\\x\\a.bin"));
}

}  // namespace
