// What goes wrong: server errors, broken and stalled connections, untrusted
// certificates, and every kind of bad input. Each ends as a failed task with
// its reason, nothing is written outside the download folder, and the engine
// goes on working.
#include <set>

#include "tests/download_engine/engine_fixture.h"

namespace {

using Faults = EngineTest;

// Every file below the folder, relative names.
std::set<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& prefix = L"") {
  std::set<std::wstring> files;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      for (const auto& inner : FilesIn(folder + L"\\" + name, prefix + name + L"\\")) files.insert(inner);
    } else {
      files.insert(prefix + name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return files;
}

bool Mentions(const std::wstring& message, const std::wstring& part) { return message.find(part) != std::wstring::npos; }

TEST_F(Faults, ServerErrorsFailTheTaskWithTheStatus) {
  std::wstring missing = Server().DataUrl(100, 40, L"errors", L"status=404");
  std::wstring broken = Server().DataUrl(100, 41, L"errors", L"status=500");
  Create(missing, L"missing.bin");
  Create(broken, L"broken.bin");
  EngineEvent notFound = ExpectFailed(missing);
  EXPECT_EQ(404, notFound.errorCode);
  EXPECT_TRUE(Mentions(notFound.message, L"404")) << std::string(notFound.message.begin(), notFound.message.end());
  EngineEvent serverError = ExpectFailed(broken);
  EXPECT_EQ(500, serverError.errorCode);
  EXPECT_TRUE(Mentions(serverError.message, L"500"));
  EXPECT_TRUE(FilesIn(Downloads()).empty()) << "no file for an error page";
  EXPECT_EQ(0, DownloadingCount());
}

TEST_F(Faults, AResetInTheMiddleFailsTheTaskAndKeepsWhatArrived) {
  std::wstring url = Server().DataUrl(800000, 42, L"reset", L"reset_at=300000");
  Create(url, L"reset.bin");
  EngineEvent failed = ExpectFailed(url);
  EXPECT_TRUE(Mentions(failed.message, L"connection")) << std::string(failed.message.begin(), failed.message.end());
  std::string partial = ReadBytes(Downloads(L"reset.bin.part"));
  EXPECT_LE(partial.size(), 300000u);
  EXPECT_EQ(LoopbackServer::Content(partial.size(), 42), partial) << "what arrived is kept for a resume";
}

TEST_F(Faults, AStalledServerRunsIntoTheReceiveTimeOut) {
  std::wstring url = Server().DataUrl(500000, 43, L"stall", L"stall_at=100000");
  ULONGLONG started = GetTickCount64();
  Create(url, L"stall.bin");
  EngineEvent failed = ExpectFailed(url, 15000);
  ULONGLONG took = GetTickCount64() - started;
  EXPECT_TRUE(Mentions(failed.message, L"in time")) << std::string(failed.message.begin(), failed.message.end());
  EXPECT_GE(took, 1500u) << "the receive time-out is 2 s in these tests";
  EXPECT_LT(took, 10000u);
}

TEST_F(Faults, ANoServerAnUntrustedCertificateAndARedirectLoopFail) {
  LoopbackServer::Options options;
  options.certificate = "untrusted";
  LoopbackServer impostor(options);
  ASSERT_TRUE(impostor.Running()) << impostor.Problem();
  std::wstring untrusted = impostor.SecureUrl(L"/data?size=100&seed=1");
  std::wstring nobody = L"http://127.0.0.1:9/data";
  std::wstring loop = Server().Url(L"/redirect_loop?x=1");
  std::wstring toFtp = Server().Url(L"/redirect?to=ftp%3A%2F%2F127.0.0.1%2Ffile");
  Create(untrusted, L"untrusted.bin");
  Create(nobody, L"nobody.bin");
  Create(loop, L"loop.bin");
  Create(toFtp, L"ftp.bin");
  EngineEvent refused = ExpectFailed(untrusted);
  EXPECT_TRUE(Mentions(refused.message, L"certificate")) << std::string(refused.message.begin(), refused.message.end());
  EXPECT_TRUE(Mentions(ExpectFailed(nobody).message, L"connect"));
  EXPECT_TRUE(Mentions(ExpectFailed(loop).message, L"redirects"));
  EXPECT_TRUE(Mentions(ExpectFailed(toFtp).message, L"ftp"));
  EXPECT_TRUE(FilesIn(Downloads()).empty());
}

TEST_F(Faults, BadInputFailsAtOnceWithItsReasonAndWritesNothing) {
  std::wstring good = Server().DataUrl(100, 44, L"bad");
  std::wstring folder = Downloads();
  struct Case {
    std::wstring url, folder, name, referrer, reason;
  } cases[] = {
      {L"ftp://127.0.0.1/file", folder, L"a", L"", L"only http and https"},
      {L"file:///C:/windows/win.ini", folder, L"b", L"", L"only http and https"},
      {L"javascript:alert(1)", folder, L"c", L"", L"only http and https"},
      {L"not a url", folder, L"d", L"", L"white space"},
      {L"http://", folder, L"e", L"", L"malformed"},
      {L"http:/127.0.0.1/x", folder, L"f", L"", L"malformed"},
      {L"http://127.0.0.1:99999/x", folder, L"g", L"", L"port"},
      {L"http://user:secret@127.0.0.1/x", folder, L"h", L"", L"password"},
      {L"", folder, L"i", L"", L"no URL"},
      {good + L"&1", L"", L"j", L"", L"no folder"},
      {good + L"&2", L"relative\\folder", L"k", L"", L"absolute"},
      {good + L"&3", folder + L"\\missing", L"l", L"", L"does not exist"},
      {good + L"&4", folder + L"\\..\\downloads", L"m", L"", L"is not a file name"},
      {good + L"&5", L"\\\\?\\C:\\", L"n", L"", L"device"},
      {good + L"&6", folder, L"..\\escape.bin", L"", L"path separator"},
      {good + L"&7", folder, L"sub/escape.bin", L"", L"path separator"},
      {good + L"&8", folder, L"..", L"", L"is not a file name"},
      {good + L"&9", folder, L"CON", L"", L"reserved device name"},
      {good + L"&10", folder, L"nul.txt", L"", L"reserved device name"},
      {good + L"&11", folder, L"com1", L"", L"reserved device name"},
      {good + L"&12", folder, L"C:escape.bin", L"", L"forbids"},
      {good + L"&13", folder, L"what?.bin", L"", L"forbids"},
      {good + L"&14", folder, L"a|b.bin", L"", L"forbids"},
      {good + L"&15", folder, L"dot.", L"", L"ends with a dot"},
      {good + L"&16", folder, L"tab\there", L"", L"control"},
      {good + L"&17", folder, std::wstring(260, L'x'), L"", L"longer"},
      {good + L"&18", folder, L"r.bin", L"ftp://pages.example/", L"referrer"},
      {good + L"&19", folder, L"s.bin", L"http://pages.example/\r\nX-Injected: 1", L"referrer"},
  };
  std::set<std::wstring> outsideBefore = FilesIn(Home());
  for (const auto& c : cases) {
    Bstr u(c.url), f(c.folder), n(c.name), r(c.referrer);
    BYTE state = 0xEE;
    ASSERT_EQ(S_OK, download->CreateDownload(u, f, n, r, 1, 0, &state)) << std::string(c.url.begin(), c.url.end());
    EXPECT_EQ(4, state) << "CreateDownload answers failed for " << std::string(c.name.begin(), c.name.end());
  }
  for (const auto& c : cases) {
    std::wstring key = c.url;  // the key is the URL (these have no "|" or control characters)
    EngineEvent failed = events->WaitForState(key, 4, 15000);
    EXPECT_TRUE(Mentions(failed.message, c.reason))
        << "case " << std::string(c.name.begin(), c.name.end()) << ": "
        << std::string(failed.message.begin(), failed.message.end());
  }
  EXPECT_EQ(0, DownloadingCount());
  EXPECT_EQ(outsideBefore, FilesIn(Home())) << "nothing written anywhere below the test's folder";
  EXPECT_EQ(0, std::stoi(Server().Stats(L"bad")["requests"])) << "no request for a task that failed its checks";

  // A failed task takes corrected input when created again.
  Create(good + L"&2", L"fixed.bin");
  ExpectDownloaded(good + L"&2", L"fixed.bin", 100, 44);
}

TEST_F(Faults, AServerSuggestingANameOutsideTheFolderFailsTheTask) {
  const wchar_t* names[] = {L"..%2Fescape.txt", L"..%5Cescape.txt", L"C%3A%5Cescape.txt", L"CON", L"sub%2Fescape.txt",
                            L"escape.txt%20"};
  std::vector<std::wstring> urls;
  for (const wchar_t* name : names) {
    urls.push_back(Server().DataUrl(100, 45, L"unsafe", std::wstring(L"name=") + name));
    Create(urls.back());
  }
  std::wstring starred = Server().DataUrl(100, 46, L"unsafe", L"name_star=..%2F..%2Fescape.txt");
  Create(starred);
  urls.push_back(starred);
  for (const auto& url : urls)
    EXPECT_TRUE(Mentions(ExpectFailed(url).message, L"unsafe file name")) << std::string(url.begin(), url.end());
  EXPECT_TRUE(FilesIn(Home()).count(L"settings.txt"));
  for (const auto& file : FilesIn(Home())) EXPECT_EQ(std::wstring::npos, file.find(L"escape")) << "written: " << std::string(file.begin(), file.end());
}

TEST_F(Faults, TheEngineGoesOnWorkingAfterFailures) {
  std::wstring bad = Server().DataUrl(100, 47, L"after", L"status=503");
  Create(bad, L"bad.bin");
  ExpectFailed(bad);
  std::wstring good = Server().DataUrl(50000, 48, L"after");
  Create(good, L"good.bin");
  ExpectDownloaded(good, L"good.bin", 50000, 48);
  // And the failed one may simply be tried again: it asks the server once more.
  EXPECT_LE(Create(bad), 1) << "queued or connecting again";
  EXPECT_TRUE(events->WaitFor(
      [&](const std::vector<EngineEvent>&) { return Server().Stats(L"after")["requests"] == "3"; }, 5000));
}

TEST_F(Faults, ABadCookieOrSettingIsACOMErrorWithADescription) {
  Bstr noDomain(L"session=1");
  EXPECT_EQ(E_INVALIDARG, download->SetCookie(noDomain, 0));
  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(S_OK, download->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IDownload));
  support->Release();
  IErrorInfo* info = nullptr;
  ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_NE(std::wstring::npos, TakeBstr(description).find(L"Domain"));
  info->Release();
  Bstr injected(L"a=1\r\nX: 2; Domain=127.0.0.1");
  EXPECT_EQ(E_INVALIDARG, download->SetCookie(injected, 0));
  Bstr agent(L"Agent\r\nX-Injected: 1");
  EXPECT_EQ(E_INVALIDARG, config->SetClientVersion(agent));
}

}  // namespace
