// Origins for the site lock: what a page address reads as, which list entries
// are well formed, and which entry admits which origin.
#include <gtest/gtest.h>

#include "transfer/origin.h"
#include "transfer/site_lock.h"

namespace {

struct AddressCase {
  const char* address;
  const char* origin;  // nullptr: not an origin
};

TEST(Origin, PageAddresses) {
  const AddressCase cases[] = {
      {"http://example.com/", "http://example.com"},
      {"http://example.com", "http://example.com"},
      {"HTTP://Example.COM/Path?Q#F", "http://example.com"},
      {"http://example.com:80/", "http://example.com"},
      {"http://example.com:080/", "http://example.com"},
      {"https://example.com:443/", "https://example.com"},
      {"https://example.com:80/", "https://example.com:80"},
      {"http://example.com:8080?x", "http://example.com:8080"},
      {"http://example.com#x", "http://example.com"},
      {"http://user:pw@example.com/", "http://example.com"},
      {"http://a@b@example.com/", "http://example.com"},
      {"http://example.com/@evil.example", "http://example.com"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[FE80::A:1]/", "http://[fe80::a:1]"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:127.0.0.1]"},
      {"http://my_host-1.example/", "http://my_host-1.example"},
      {"file:///C:/x.html", "file://"},
      {"ftp://files.example:21/", "ftp://files.example:21"},
      // Refused: read differently by different readers, or not at all.
      {"http:\\\\evil.example\\", nullptr},
      {"http:/evil.example/", nullptr},
      {"http:evil.example", nullptr},
      {"//evil.example/", nullptr},
      {"evil.example", nullptr},
      {"1http://evil.example/", nullptr},
      {"http://good.example\\@evil.example/", nullptr},
      {"http://good.exa mple/", nullptr},
      {"http://good.exa\tmple/", nullptr},
      {"http://good.example\n/", nullptr},
      {"http://%67ood.example/", nullptr},
      {"http://g\xc3\xb6od.example/", nullptr},
      {"http://.example/", nullptr},
      {"http://a..example/", nullptr},
      {"http://example.com./", nullptr},
      {"http://example.com:/", nullptr},
      {"http://example.com:0/", nullptr},
      {"http://example.com:65536/", nullptr},
      {"http://example.com:123456/", nullptr},
      {"http://example.com:8o/", nullptr},
      {"http://example.com:80:80/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[]/", nullptr},
      {"http://[127.0.0.1]/", nullptr},
      {"http://[fe80::1%25eth0]/", nullptr},
      {"http://[::1]x/", nullptr},
      {"", nullptr},
  };
  for (const AddressCase& c : cases) {
    std::optional<Origin> origin = ParseOrigin(c.address);
    EXPECT_EQ(c.origin != nullptr, origin.has_value()) << c.address;
    if (!origin) continue;
    if (c.origin != nullptr) {
      EXPECT_EQ(c.origin, origin->Text()) << c.address;
    } else {
      ADD_FAILURE() << c.address << " read as " << origin->Text();
    }
  }
}

TEST(Origin, OnlyHttpAndHttpsPagesWithAHostCanBeAllowed) {
  EXPECT_TRUE(CanBeAllowed(*ParseOrigin("http://a.example/")));
  EXPECT_TRUE(CanBeAllowed(*ParseOrigin("https://a.example/")));
  EXPECT_FALSE(CanBeAllowed(*ParseOrigin("file:///C:/x")));
  EXPECT_FALSE(CanBeAllowed(*ParseOrigin("ftp://a.example/")));
  EXPECT_FALSE(CanBeAllowed(*ParseOrigin("http:///a.example/")));  // an empty host
}

struct EntryCase {
  const char* entry;
  bool valid;
};

TEST(Origin, ListEntries) {
  const EntryCase cases[] = {
      {"https://a.example", true},
      {"HTTPS://A.Example", true},
      {"http://a.example:8080", true},
      {"http://a.example:*", true},
      {"https://*.a.example", true},
      {"https://*.a.example:*", true},
      {"http://[::1]:*", true},
      {"http://127.0.0.1", true},
      {"https://a.example/", false},
      {"https://a.example/path", false},
      {"https://a.example?", false},
      {"https://a.example#", false},
      {"https://user@a.example", false},
      {"ftp://a.example", false},
      {"file://", false},
      {"https://", false},
      {"https://*", false},
      {"https://*.", false},
      {"https://*example.com", false},
      {"https://a.*.example", false},
      {"https://*.[::1]", false},
      {"https://a.example:0", false},
      {"https://a.example:", false},
      {"https://a.example:**", false},
      {"https://a.example:*1", false},
      {"https:a.example", false},
      {"a.example", false},
      {"*", false},
  };
  for (const EntryCase& c : cases)
    EXPECT_EQ(c.valid, ParseOriginPattern(c.entry).has_value()) << c.entry;
}

TEST(Origin, AListKeepsItsWellFormedEntries) {
  std::vector<OriginPattern> list =
      ParseOriginList("  https://a.example\thttp://b.example:*\r\nnot-an-origin   https://*.c.example \n");
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ("a.example", list[0].host);
  EXPECT_EQ(443, list[0].port);
  EXPECT_FALSE(list[1].port.has_value());
  EXPECT_TRUE(list[2].subdomains);
  EXPECT_EQ("c.example", list[2].host);
  EXPECT_TRUE(ParseOriginList("").empty());
  EXPECT_TRUE(ParseOriginList(" \t ").empty());
  EXPECT_EQ(3u, ParseOriginList(kDefaultAllowedOrigins).size());
}

struct MatchCase {
  const char* entry;
  const char* address;
  bool admitted;
};

TEST(Origin, WhichEntryAdmitsWhichPage) {
  const MatchCase cases[] = {
      {"https://a.example", "https://a.example/", true},
      {"https://a.example", "https://a.example:443/", true},
      {"https://a.example:443", "https://a.example/", true},
      {"https://a.example", "https://a.example:8443/", false},
      {"https://a.example", "http://a.example/", false},
      {"https://a.example", "https://a.example.evil.example/", false},
      {"https://a.example", "https://x.a.example/", false},
      {"http://a.example:8080", "http://a.example:8080/", true},
      {"http://a.example:8080", "http://a.example/", false},
      {"http://a.example:*", "http://a.example/", true},
      {"http://a.example:*", "http://a.example:1/", true},
      {"http://a.example:*", "https://a.example/", false},
      {"https://*.a.example", "https://x.a.example/", true},
      {"https://*.a.example", "https://x.y.a.example/", true},
      {"https://*.a.example", "https://a.example/", false},
      {"https://*.a.example", "https://xa.example/", false},
      {"https://*.a.example", "https://x.a.example:444/", false},
      {"https://*.a.example:*", "https://x.a.example:444/", true},
      {"http://[::1]:*", "http://[::1]/", true},
      {"http://[::1]:*", "http://[0:0:0:0:0:0:0:1]/", false},  // compared as written
      {"http://127.0.0.1:*", "http://127.0.0.1.evil.example/", false},
      {"http://*.0.0.1", "http://127.0.0.1/", true},  // the owner's choice, read literally
      {"http://localhost:*", "file://localhost/x", false},
  };
  for (const MatchCase& c : cases) {
    std::optional<OriginPattern> pattern = ParseOriginPattern(c.entry);
    std::optional<Origin> origin = ParseOrigin(c.address);
    ASSERT_TRUE(pattern && origin) << c.entry << " / " << c.address;
    EXPECT_EQ(c.admitted, Admits(*pattern, *origin)) << c.entry << " / " << c.address;
  }
}

TEST(Origin, TheVerdictNamesThePageAndNothingElse) {
  std::vector<OriginPattern> allowed = ParseOriginList("https://a.example");
  SiteVerdict yes = JudgePage(std::string("https://A.example:443/x?y"), allowed);
  EXPECT_TRUE(yes.allowed);
  EXPECT_EQ("https://a.example", yes.page);
  SiteVerdict no = JudgePage(std::string("https://user:secret@b.example:8443/private?token=1"), allowed);
  EXPECT_FALSE(no.allowed);
  EXPECT_EQ("https://b.example:8443", no.page);  // no user information, path or query in the log
  EXPECT_FALSE(JudgePage(std::nullopt, allowed).allowed);
  EXPECT_EQ("(page address not learned)", JudgePage(std::nullopt, allowed).page);
  EXPECT_EQ("(page address not understood)", JudgePage(std::string("http://a\nb/"), allowed).page);
  EXPECT_FALSE(JudgePage(std::string("https://a.example/"), {}).allowed);
}

}  // namespace
