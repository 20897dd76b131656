// The permission check and routing of bridge calls, as one table of cases over the real table.
#include <gtest/gtest.h>

#include "config/shell_config.h"
#include "shell/core/page_origin.h"
#include "shell/core/permissions.h"
#include "shell/core/router.h"
#include "shell/services/core/core_services.h"

namespace lumetra::shell {
namespace {

// A service that answers one command with its name, so routing can be seen.
class EchoService : public Service {
 public:
  EchoService(std::string name, std::string command) : name_(std::move(name)), command_(std::move(command)) {}
  std::string_view name() const override { return name_; }
  bool handle(Invocation& call) override {
    if (call.command != command_) return false;
    nlohmann::json scopes = nlohmann::json::array();
    for (const auto& g : call.grants) scopes.push_back(g.scopeId ? nlohmann::json(*g.scopeId) : nlohmann::json());
    call.reply(InvokeReply::Json({{"routed", call.key}, {"grants", scopes}}));
    return true;
  }

 private:
  std::string name_, command_;
};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BuildPermissions(&table_).ok());
    router_ = std::make_unique<Router>(&table_);
    router_->add(std::make_unique<EchoService>("http", "fetch"));
    router_->add(std::make_unique<EchoService>("window", "set_fullscreen"));
    router_->add(std::make_unique<EchoService>("fs", "read_text_file"));
    router_->add(std::make_unique<EchoService>("dialog", "open"));
    router_->setChannelFetchHandler([](CallRequest& c) { c.reply(InvokeReply::Json("collected")); });
  }

  InvokeReply call(const std::string& key, const std::string& window = "main",
                   const std::string& page = "lumetra://localhost/index.html") {
    InvokeReply out;
    bool replied = false;
    CallRequest c;
    c.key = key;
    c.windowLabel = window;
    c.webviewLabel = window;
    c.pageUrl = page;
    c.reply = [&](InvokeReply r) {
      out = std::move(r);
      replied = true;
    };
    router_->dispatch(std::move(c));
    EXPECT_TRUE(replied) << key;
    return out;
  }

  static std::string Body(const InvokeReply& r) { return std::string(r.body.begin(), r.body.end()); }

  ShellPermissions table_;
  std::unique_ptr<Router> router_;
};

TEST_F(RouterTest, ChecksThenRoutes) {
  struct Case {
    std::string key, window, page;
    bool ok;
    std::string body;
  };
  const std::string local = "lumetra://localhost/index.html";
  const Case cases[] = {
      {"plugin:http|fetch", "main", local, true, R"({"grants":[1],"routed":"plugin:http|fetch"})"},
      {"plugin:window|set_fullscreen", "main", local, true,
       R"({"grants":[null],"routed":"plugin:window|set_fullscreen"})"},
      // Granted twice: both grants travel with the call, nothing else differs.
      {"plugin:fs|read_text_file", "main", local, true, R"({"grants":[null,null],"routed":"plugin:fs|read_text_file"})"},
      {"plugin:window|set_title", "main", local, false, R"("Command plugin:window|set_title not allowed by ACL")"},
      {"plugin:tray|new", "main", local, false, R"("plugin tray not found")"},
      {"plugin:dialog|save", "main", local, false, R"("Command save not found")"},
      {"plugin:nosuch|thing", "main", local, false, R"("Command plugin:nosuch|thing not allowed by ACL")"},
      {"foo", "main", local, false, R"("Command foo not found")"},
      {"plugin:http", "main", local, false, R"("Command plugin:http not allowed by ACL")"},
      {"plugin:http|fetch", "other", local, false, R"("Command plugin:http|fetch not allowed by ACL")"},
      {"plugin:http|fetch", "main", "https://example.com/", false, R"("Command plugin:http|fetch not allowed by ACL")"},
      {"plugin:http|fetch", "main", "lumetra://localhost.example.com/", false,
       R"("Command plugin:http|fetch not allowed by ACL")"},
      {"plugin:http|fetch", "main", "lumetra://attacker@localhost/", false,
       R"("Command plugin:http|fetch not allowed by ACL")"},
      {"plugin:http|fetch", "main", "http://localhost/", false, R"("Command plugin:http|fetch not allowed by ACL")"},
      {"plugin:http|fetch", "main", "LUMETRA://LOCALHOST/x", true, R"({"grants":[1],"routed":"plugin:http|fetch"})"},
      // The channel collection key needs no grant, not even from another page.
      {std::string(kChannelFetchKey), "main", "https://example.com/", true, R"("collected")"},
  };
  for (const auto& c : cases) {
    InvokeReply r = call(c.key, c.window, c.page);
    EXPECT_EQ(r.ok, c.ok) << c.key << " from " << c.page;
    EXPECT_EQ(Body(r), c.body) << c.key << " from " << c.page;
  }
}

// The origin, scheme and host are cut from the one pattern; a slip in a cut would show here, not as a
// page that is suddenly refused everything.
TEST(PageOrigin, EveryFormIsCutFromThePattern) {
  EXPECT_EQ(kPageOrigin, "lumetra://localhost");
  EXPECT_EQ(std::string(kPageOrigin) + "/*", kPagePattern);
  EXPECT_EQ(std::string(kPageScheme) + "://" + std::string(kPageHost), kPageOrigin);
  for (const std::string& url : {std::string(kPageOrigin), std::string(kPageOrigin) + "/index.html",
                                 std::string(kPageOrigin) + "?x", std::string(kPageOrigin) + "#y"})
    EXPECT_TRUE(IsLocalPage(url)) << url;
}

TEST_F(RouterTest, TableHoldsTheGrantedKeys) {
  // 129 of the framework's permission sets, the credential service's three and the media service's one.
  EXPECT_EQ(table_.grantedCommands.size(), 133u);
  EXPECT_EQ(table_.grantedCommands.count("plugin:credentials|get"), 1u);
  EXPECT_EQ(table_.grantedCommands.count("plugin:media|ready"), 1u);
  int doubled = 0;
  for (const auto& [key, grants] : table_.grantedCommands) {
    ASSERT_FALSE(grants.empty());
    if (grants.size() == 2) ++doubled;
    bool http = key.rfind("plugin:http|", 0) == 0;
    EXPECT_EQ(grants.front().scopeId.has_value(), http) << key;
  }
  EXPECT_EQ(doubled, 5);
  ASSERT_EQ(table_.commandScopes.size(), 5u);
  for (const auto& [id, scope] : table_.commandScopes) {
    EXPECT_EQ(nlohmann::json(scope.allow).dump(), R"([{"url":"http://**"},{"url":"https://**"}])");
    EXPECT_TRUE(scope.deny.empty());
  }
  ASSERT_EQ(table_.serviceScopes.count("fs"), 1u);
  EXPECT_TRUE(table_.serviceScopes["fs"].allow.empty());
}

TEST_F(RouterTest, ScopesForCallJoinsCommandAndServiceScopes) {
  auto grants = CheckCall(table_, "plugin:http|fetch_read_body", "main", "main", "lumetra://localhost/");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(*grants[0].scopeId, 4u);
  Scope s = ScopesForCall(table_, "http", grants);
  EXPECT_EQ(s.allow.size(), 2u);
  EXPECT_TRUE(ScopesForCall(table_, "fs", CheckCall(table_, "plugin:fs|exists", "main", "main", "lumetra://localhost/"))
                  .allow.empty());
}

TEST(CommandKey, Splits) {
  EXPECT_EQ(SplitCommandKey("plugin:http|fetch")->service, "http");
  EXPECT_EQ(SplitCommandKey("plugin:http|fetch")->command, "fetch");
  EXPECT_EQ(SplitCommandKey("plugin:a|b|c")->command, "b|c");
  EXPECT_EQ(SplitCommandKey("plugin:http")->command, "");
  EXPECT_FALSE(SplitCommandKey("http|fetch").has_value());
}

}  // namespace
}  // namespace lumetra::shell
