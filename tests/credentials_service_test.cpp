// The credential service: argument checks and replies over a fake store, then the real Secret Service
// (inside tests/support/with-secret-store.sh) and a store that is missing or never answers.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

#include "config/shell_config.h"
#include "shell/services/credentials/credentials_service.h"

namespace lumetra::shell {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// One decoded reply: the reply's ok flag and its body parsed as JSON.
struct Answer {
  bool ok = false;
  json value;  // the result, or the error text
};

Answer Decode(const InvokeReply& reply) {
  // Errors are JSON too, so json::parse throws and fails the test if any reply body is not valid
  // JSON.
  EXPECT_EQ(reply.contentType, "application/json");
  return {reply.ok, json::parse(reply.body.begin(), reply.body.end())};
}

// Hands one call to the service; the future holds its single reply.
std::future<InvokeReply> Start(Service& service, const std::string& command, const InvokeBody& body) {
  // The promise is shared because the reply callback may run on a worker thread after Start has
  // returned and its locals are gone.
  auto promise = std::make_shared<std::promise<InvokeReply>>();
  auto future = promise->get_future();
  Invocation call;
  call.key = "plugin:credentials|" + command;
  call.service = "credentials";
  call.command = command;
  call.body = body;
  call.windowLabel = call.webviewLabel = "main";
  call.reply = [promise](InvokeReply r) { promise->set_value(std::move(r)); };  // a second reply throws
  // When handle returns false the service will never reply, so the "unhandled" error is supplied
  // here; the "list" check in RepliesOfEachCommand relies on this.
  if (!service.handle(call)) promise->set_value(InvokeReply::Error("unhandled"));
  return future;
}

Answer Call(Service& service, const std::string& command, const InvokeBody& body) {
  // Blocks until the service replies, however long its worker takes.
  return Decode(Start(service, command, body).get());
}

InvokeBody JsonBody(const json& args) {
  InvokeBody body;
  body.json = args;
  return body;
}

Answer Call(Service& service, const std::string& command, const json& args) {
  return Call(service, command, JsonBody(args));
}

// An in-memory store that records what reaches it; one call can be held until released.
class FakeBackend : public SecretBackend {
 public:
  // State shared by the fake and the test through one shared_ptr, so the test can inspect and
  // steer the backend after handing it to the service.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::string> entries;
    std::vector<std::string> calls;  // "store <id>", "lookup <id>", "remove <id>"
    std::vector<Deadline> deadlines;
    std::string failure;  // when set, every call fails with it
    // holdNext makes the next call block inside run; holding is true while it waits, and the test
    // clears it under mu and notifies to let it go on.
    bool holdNext = false, holding = false;
  };

  explicit FakeBackend(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  Status store(const std::string& id, const std::string& password, Deadline deadline) override {
    return run("store " + id, deadline, [&] { s_->entries[id] = password; });
  }
  Status lookup(const std::string& id, std::optional<std::string>* password, Deadline deadline) override {
    return run("lookup " + id, deadline, [&] {
      auto it = s_->entries.find(id);
      // A missing id resets the output rather than leaving an earlier value in it, which is how
      // the service learns to reply null.
      if (it == s_->entries.end()) password->reset();
      else *password = it->second;
    });
  }
  Status remove(const std::string& id, Deadline deadline) override {
    return run("remove " + id, deadline, [&] { s_->entries.erase(id); });
  }

 private:
  template <typename Fn>
  Status run(std::string what, Deadline deadline, Fn fn) {
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->calls.push_back(std::move(what));
    s_->deadlines.push_back(deadline);
    if (s_->holdNext) {
      s_->holdNext = false;
      s_->holding = true;
      s_->cv.notify_all();
      // The held call waits on the same condition variable it just notified on, and the wait
      // releases mu so the test and other workers can go on.
      s_->cv.wait(lock, [&] { return !s_->holding; });
    }
    if (!s_->failure.empty()) return Status::Error(s_->failure);
    fn();
    return Status::OK();
  }

  std::shared_ptr<Shared> s_;
};

class CredentialsServiceTest : public ::testing::Test {
 protected:
  // The service is built with this timeout, and the ordering test expects each deadline to be a
  // call's arrival time plus it.
  static constexpr std::chrono::milliseconds kTimeout{10000};

  void SetUp() override {
    // The pool reaches the service only through the context, so it is set before init.
    context_.pool = &pool_;
    // The service owns its FakeBackend, but both share fake_, so every backend call stays visible
    // here; no config is given, which the fake store does not need.
    service_ = MakeCredentialsService(std::make_unique<FakeBackend>(fake_), kTimeout);
    ASSERT_TRUE(service_->init(context_).ok());
  }

  std::vector<std::string> calls() {
    // Copied under the lock, since worker threads may still be appending.
    std::lock_guard<std::mutex> lock(fake_->mu);
    return fake_->calls;
  }

  // Members are destroyed in reverse order, so service_ goes before pool_ and fake_.
  WorkerPool pool_{4};
  ServiceContext context_;
  std::shared_ptr<FakeBackend::Shared> fake_ = std::make_shared<FakeBackend::Shared>();
  std::unique_ptr<Service> service_;
};

TEST_F(CredentialsServiceTest, RefusesBadArgumentsBeforeTheStore) {
  // Expected error texts with % standing for the command name, filled in by text below.
  const std::string badId = "`connectionId` for command `%`: expected 1 to 128 letters, digits or any of -_.:+=@~";
  const std::string badPassword = "`password` for command `%`: expected a string";
  struct Case {
    std::string command;
    json args;
    std::string error;  // after "invalid args ", with % for the command
  };
  // Ids must be 1 to 128 characters from letters, digits and the listed punctuation; non-strings,
  // null, a missing key, empty, 129 characters, spaces, slashes, newlines, non-ASCII letters and
  // "*" are all refused, and set checks the id before the password.
  const Case cases[] = {
      {"get", json::object(), badId},
      {"get", json::array({"abc"}), badId},
      {"get", {{"connectionId", 42}}, badId},
      {"get", {{"connectionId", nullptr}}, badId},
      {"delete", {{"connectionId", ""}}, badId},
      {"delete", {{"connectionId", std::string(129, 'a')}}, badId},
      {"get", {{"connectionId", "two words"}}, badId},
      {"get", {{"connectionId", "a/b"}}, badId},
      {"get", {{"connectionId", "line\nbreak"}}, badId},
      {"get", {{"connectionId", "caf\u00e9"}}, badId},
      {"get", {{"connectionId", "*"}}, badId},
      {"set", {{"password", "pw"}}, badId},
      {"set", {{"connectionId", "abc"}}, badPassword},
      {"set", {{"connectionId", "abc"}, {"password", nullptr}}, badPassword},
      {"set", {{"connectionId", "abc"}, {"password", 1234}}, badPassword},
  };
  auto text = [](std::string error, const std::string& command) {
    // Replaces the first % with the command, so for "get" the text becomes "invalid args
    // `connectionId` for command `get`: ...".
    return "invalid args " + error.replace(error.find('%'), 1, command);
  };
  for (const auto& c : cases) {
    Answer a = Call(*service_, c.command, c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.value, text(c.error, c.command)) << c.args;
  }
  // A byte body carries no connectionId at all, so it fails the same id check.
  InvokeBody bytes;
  bytes.kind = InvokeBody::Kind::kBytes;
  bytes.bytes = {'a', 'b', 'c'};
  Answer a = Call(*service_, "get", bytes);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, text(badId, "get"));
  // No refused call reached the store: arguments are checked before any backend work.
  EXPECT_TRUE(calls().empty());
}

TEST_F(CredentialsServiceTest, AcceptsTheIdsTheProgramMakesAndKeeps) {
  // Each of these passes both IsSafeConnectionId and the service; the 128-character id is the
  // longest accepted.
  const std::string ids[] = {
      "3f2b8c1e-9a4d-4e7b-8f60-2d1c5a9e7b34",  // the ids the program makes
      "1700000000000",                          // a timestamp id of an older record
      "connection_1.old",
      "a:b+c=d@e~f-g",
      std::string(128, 'Z'),
  };
  for (const auto& id : ids) {
    EXPECT_TRUE(IsSafeConnectionId(id)) << id;
    Answer a = Call(*service_, "set", {{"connectionId", id}, {"password", "pw-" + id}});
    EXPECT_TRUE(a.ok) << id << ": " << a.value;
    EXPECT_EQ(Call(*service_, "get", {{"connectionId", id}}).value, "pw-" + id);
  }
}

TEST_F(CredentialsServiceTest, RepliesOfEachCommand) {
  // A missing entry is a success whose value is JSON null, not an error.
  EXPECT_EQ(Call(*service_, "get", {{"connectionId", "c1"}}).value, nullptr);  // no entry yet

  Answer set = Call(*service_, "set", {{"connectionId", "c1"}, {"password", ""}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.value, nullptr);
  Answer got = Call(*service_, "get", {{"connectionId", "c1"}});
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.value, "");  // an empty password is an entry, not a missing one

  // Extra keys are ignored, and a second set replaces the first password.
  EXPECT_TRUE(Call(*service_, "set", {{"connectionId", "c1"}, {"password", "second"}, {"extra", 1}}).ok);
  EXPECT_EQ(Call(*service_, "get", {{"connectionId", "c1"}}).value, "second");

  Answer del = Call(*service_, "delete", {{"connectionId", "c1"}});
  EXPECT_TRUE(del.ok);
  EXPECT_EQ(del.value, nullptr);
  EXPECT_EQ(Call(*service_, "get", {{"connectionId", "c1"}}).value, nullptr);
  EXPECT_TRUE(Call(*service_, "delete", {{"connectionId", "c1"}}).ok);  // deleting nothing is fine

  // The service does not handle "list", so the reply comes from Start's fallback.
  EXPECT_EQ(Call(*service_, "list", json::object()).value, "unhandled");
}

// A secret written by another program need not be UTF-8: it arrives with its bad bytes replaced, and the
// service goes on.
TEST_F(CredentialsServiceTest, ASecretThatIsNotUtf8ArrivesReplaced) {
  {
    std::lock_guard<std::mutex> lock(fake_->mu);
    // Written straight into the fake, bypassing set, to stand for bytes another program left in
    // the store.
    fake_->entries["c1"] = "\xFFpw\xC3";
    fake_->entries["c2"] = "caf\xE9";
  }
  Answer first = Call(*service_, "get", {{"connectionId", "c1"}});
  EXPECT_TRUE(first.ok);
  // Each invalid byte, the leading 0xFF and the cut-off lead byte at the end, becomes one
  // three-byte replacement sequence, while "pw" passes through unchanged.
  EXPECT_EQ(first.value, "\xEF\xBF\xBDpw\xEF\xBF\xBD");
  Answer second = Call(*service_, "get", {{"connectionId", "c2"}});
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.value, "caf\xEF\xBF\xBD");
  // After replacing, the service keeps handling calls.
  EXPECT_TRUE(Call(*service_, "set", {{"connectionId", "c3"}, {"password", "ok"}}).ok);
}

TEST_F(CredentialsServiceTest, StoreFailuresReachThePageUnchanged) {
  // With failure set, every backend call fails with this text, and the service passes it on as the
  // error with no "invalid args" or other prefix.
  fake_->failure = "Secret store unavailable: The name org.freedesktop.secrets was not provided";
  for (const char* command : {"set", "get", "delete"}) {
    // The same arguments serve all three commands; get and delete ignore the extra password.
    Answer a = Call(*service_, command, {{"connectionId", "c1"}, {"password", "pw"}});
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.value, fake_->failure) << command;
  }
}

// A "set" still waiting for the store, then a "delete" and a "get" of the same connection: they run in the
// order made (the password stays deleted), each with a deadline counted from its own arrival.
TEST_F(CredentialsServiceTest, CallsRunInOrderWithDeadlinesFromArrival) {
  // The next backend call, the store made by this set, will block inside run until released.
  fake_->holdNext = true;
  auto set = Start(*service_, "set", JsonBody({{"connectionId", "c1"}, {"password", "pw"}}));
  {
    std::unique_lock<std::mutex> lock(fake_->mu);
    // Waits until the set has really reached the backend, so delete and get arrive while it is
    // still pending.
    fake_->cv.wait(lock, [&] { return fake_->holding; });
  }
  // before and after bracket the arrival of delete and get; their deadlines must fall between
  // before plus kTimeout and after plus kTimeout, which shows each deadline is counted from
  // arrival and not from when the backend gets to it.
  Clock::time_point before = Clock::now();
  auto del = Start(*service_, "delete", JsonBody({{"connectionId", "c1"}}));
  auto get = Start(*service_, "get", JsonBody({{"connectionId", "c1"}}));
  Clock::time_point after = Clock::now();
  {
    std::lock_guard<std::mutex> lock(fake_->mu);
    // holding is cleared under mu and only then notified, so the held call cannot miss the change.
    fake_->holding = false;
  }
  fake_->cv.notify_all();

  EXPECT_TRUE(Decode(set.get()).ok);
  EXPECT_TRUE(Decode(del.get()).ok);
  EXPECT_EQ(Decode(get.get()).value, nullptr);
  // Though the pool has four workers, calls reach the store in the order made; any other order
  // would leave the entry present or make get return a password.
  EXPECT_EQ(calls(), (std::vector<std::string>{"store c1", "remove c1", "lookup c1"}));
  std::lock_guard<std::mutex> lock(fake_->mu);
  EXPECT_TRUE(fake_->entries.empty());
  // Index 0 is the held store, whose deadline was taken before before, so only the delete and the
  // get are checked.
  for (size_t i : {1u, 2u}) {
    EXPECT_GE(fake_->deadlines[i], before + kTimeout);
    EXPECT_LE(fake_->deadlines[i], after + kTimeout);
  }
}

TEST(CredentialsServiceInit, NeedsAnIdentifierForThePlatformStore) {
  WorkerPool pool(1);
  ServiceContext context;
  context.pool = &pool;
  ShellConfig config;
  context.config = &config;
  // With no backend given, init needs config.identifier and fails while it is empty.
  EXPECT_FALSE(MakeCredentialsService()->init(context).ok());
  config.identifier = "com.lumetra.tv";
  auto service = MakeCredentialsService();
  EXPECT_TRUE(service->init(context).ok());
  EXPECT_EQ(service->name(), "credentials");
}

// --- the real Secret Service -------------------------------------------------------------------------------

constexpr char kIdentifier[] = "com.lumetra.tv";

// Deadline for direct backend calls, ten seconds from now.
SecretBackend::Deadline Soon() { return Clock::now() + std::chrono::seconds(10); }

// Items of a schema that is not ours, with the very attributes our items carry.
const SecretSchema kOtherSchema = [] {
  // The value-initialised schema leaves its flags zero, so libsecret also stores and matches the
  // xdg:schema attribute.
  SecretSchema schema{};
  schema.name = "org.example.other";
  schema.attributes[0] = {"app", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"connection", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}();

class CredentialStoreTest : public ::testing::Test {
 protected:
  // Runs once per suite; without the harness variable every test is skipped, so the user's own
  // keyring is never touched.
  static void SetUpTestSuite() {
    skipReason_.clear();
    probeFailure_.clear();
    if (!std::getenv("LUMETRA_TEST_SECRET_STORE")) {
      skipReason_ = "needs the private store of tests/support/with-secret-store.sh (never the user's own keyring)";
      return;
    }
    // Inside the harness a store must answer: a backend that always failed would otherwise pass as skipped.
    std::optional<std::string> ignored;
    // A lookup of an id never stored must succeed with nothing found; any error means the store is
    // not answering.
    Status probe = MakePlatformSecretBackend(kIdentifier)->lookup("probe", &ignored, Soon());
    probeFailure_ = probe.ok() ? "" : "the harness's secret store does not answer: " + probe.message();
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    // A silent store inside the harness fails each test here instead of skipping it.
    ASSERT_EQ(probeFailure_, "");
    config_.identifier = kIdentifier;
    context_.pool = &pool_;
    context_.config = &config_;
    service_ = MakeCredentialsService();
    ASSERT_TRUE(service_->init(context_).ok());
  }

  // A connection id no other test uses.
  std::string freshId(const std::string& tag) {
    // The process id, test name and tag keep ids distinct between tests and between runs that
    // share one store.
    return "test-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + tag;
  }

  // Our items for an id, as the store itself lists them (label, attributes), in the default collection.
  static std::vector<std::pair<std::string, std::map<std::string, std::string>>> ItemsInDefaultCollection(
      const std::string& id) {
    // Reads the store through libsecret directly, bypassing the service, so labels and attributes
    // are checked as stored.
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> out;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    EXPECT_NE(service, nullptr) << (error ? error->message : "");
    if (!service) return out;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_LOAD_ITEMS, nullptr, &error);
    g_object_unref(service);
    EXPECT_NE(collection, nullptr) << (error ? error->message : "");
    if (!collection) return out;
    // secret_collection_get_items returns a new list holding a reference to each item, released
    // below by g_list_free_full.
    GList* items = secret_collection_get_items(collection);
    for (GList* l = items; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      GHashTable* attrs = secret_item_get_attributes(item);
      std::map<std::string, std::string> map;
      GHashTableIter it;
      gpointer k, v;
      g_hash_table_iter_init(&it, attrs);
      while (g_hash_table_iter_next(&it, &k, &v)) map[static_cast<char*>(k)] = static_cast<char*>(v);
      g_hash_table_unref(attrs);
      // Items of every schema are listed, and only the connection attribute filters them.
      if (map["connection"] != id) continue;
      gchar* label = secret_item_get_label(item);
      out.emplace_back(label, map);
      g_free(label);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(collection);
    return out;
  }

  static std::string OtherLookup(const std::string& id) {
    GError* error = nullptr;
    gchar* pw = secret_password_lookup_sync(&kOtherSchema, nullptr, &error, "app", kIdentifier, "connection",
                                            id.c_str(), nullptr);
    EXPECT_EQ(error, nullptr);
    std::string out = pw ? pw : "<none>";
    secret_password_free(pw);
    return out;
  }

  // Inline statics shared by SetUpTestSuite and every SetUp, cleared at the start of each suite
  // run.
  static inline std::string skipReason_, probeFailure_;
  WorkerPool pool_{2};
  ShellConfig config_;
  ServiceContext context_;
  std::unique_ptr<Service> service_;
};

TEST_F(CredentialStoreTest, RoundTripsPasswordsExactly) {
  // Covers empty, non-ASCII, an embedded NUL (length 10 given explicitly, since a C string would
  // stop at it) and 4096 bytes; each must come back byte for byte.
  const std::string passwords[] = {"hunter2", "", "p\u00e4ssw\u00f6rd \u2713", std::string("nul\0inside", 10),
                                   std::string(4096, 'x')};
  int n = 0;
  for (const auto& password : passwords) {
    // Each password uses its own id and deletes it at the end, leaving the store as found.
    std::string id = freshId(std::to_string(n++));
    Answer set = Call(*service_, "set", {{"connectionId", id}, {"password", password}});
    ASSERT_TRUE(set.ok) << set.value;
    EXPECT_EQ(set.value, nullptr);
    EXPECT_EQ(Call(*service_, "get", {{"connectionId", id}}).value, password);
    Answer del = Call(*service_, "delete", {{"connectionId", id}});
    EXPECT_TRUE(del.ok) << del.value;
    EXPECT_EQ(Call(*service_, "get", {{"connectionId", id}}).value, nullptr);
  }
}

TEST_F(CredentialStoreTest, MissingEntriesReadAsNullAndDeleteQuietly) {
  std::string id = freshId("never-stored");
  Answer get = Call(*service_, "get", {{"connectionId", id}});
  EXPECT_TRUE(get.ok);
  EXPECT_EQ(get.value, nullptr);
  EXPECT_TRUE(Call(*service_, "delete", {{"connectionId", id}}).ok);
}

TEST_F(CredentialStoreTest, OverwriteKeepsOneLabelledItemInTheDefaultCollection) {
  std::string id = freshId("x");
  ASSERT_TRUE(Call(*service_, "set", {{"connectionId", id}, {"password", "first"}}).ok);
  ASSERT_TRUE(Call(*service_, "set", {{"connectionId", id}, {"password", "second"}}).ok);
  EXPECT_EQ(Call(*service_, "get", {{"connectionId", id}}).value, "second");

  // A second set must replace the item rather than add one; the label is a fixed prefix plus the
  // id, and the attributes are exactly these three.
  auto items = ItemsInDefaultCollection(id);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, "Lumetra connection " + id);
  const std::map<std::string, std::string> attributes = {
      {"app", kIdentifier}, {"connection", id}, {"xdg:schema", "com.lumetra.tv.connection"}};
  EXPECT_EQ(items[0].second, attributes);
  EXPECT_TRUE(Call(*service_, "delete", {{"connectionId", id}}).ok);
  EXPECT_TRUE(ItemsInDefaultCollection(id).empty());
}

TEST_F(CredentialStoreTest, DeleteTouchesOnlyItsOwnConnection) {
  std::string a = freshId("a"), b = freshId("b");
  ASSERT_TRUE(Call(*service_, "set", {{"connectionId", a}, {"password", "pa"}}).ok);
  ASSERT_TRUE(Call(*service_, "set", {{"connectionId", b}, {"password", "pb"}}).ok);
  EXPECT_TRUE(Call(*service_, "delete", {{"connectionId", a}}).ok);
  EXPECT_EQ(Call(*service_, "get", {{"connectionId", a}}).value, nullptr);
  EXPECT_EQ(Call(*service_, "get", {{"connectionId", b}}).value, "pb");
  EXPECT_TRUE(Call(*service_, "delete", {{"connectionId", b}}).ok);
}

TEST_F(CredentialStoreTest, ItemsOfAnotherSchemaAreNeverFoundReplacedOrDeleted) {
  std::string id = freshId("shared");
  GError* error = nullptr;
  // Plants an item the service did not write, with the same attributes but the other schema.
  ASSERT_TRUE(secret_password_store_sync(&kOtherSchema, SECRET_COLLECTION_DEFAULT, "someone else's", "theirs",
                                         nullptr, &error, "app", kIdentifier, "connection", id.c_str(), nullptr))
      << (error ? error->message : "");

  // The service must neither find it nor delete it, and its own set and delete below must leave it
  // intact.
  EXPECT_EQ(Call(*service_, "get", {{"connectionId", id}}).value, nullptr);
  EXPECT_TRUE(Call(*service_, "delete", {{"connectionId", id}}).ok);
  EXPECT_EQ(OtherLookup(id), "theirs");

  ASSERT_TRUE(Call(*service_, "set", {{"connectionId", id}, {"password", "ours"}}).ok);
  EXPECT_EQ(Call(*service_, "get", {{"connectionId", id}}).value, "ours");
  EXPECT_EQ(OtherLookup(id), "theirs");
  EXPECT_TRUE(Call(*service_, "delete", {{"connectionId", id}}).ok);
  EXPECT_EQ(OtherLookup(id), "theirs");

  // Removes the planted item so later runs start without it.
  EXPECT_TRUE(secret_password_clear_sync(&kOtherSchema, nullptr, nullptr, "app", kIdentifier, "connection",
                                         id.c_str(), nullptr));
}

// The keyring goes away and comes back (as after a crash or a new login) while the program runs.
TEST_F(CredentialStoreTest, KeepsWorkingAfterTheStoreRestarts) {
  const char* script = std::getenv("LUMETRA_TEST_SECRET_STORE_SCRIPT");
  // The script path is needed to restart the store process from within the test.
  if (!script) GTEST_SKIP() << "needs tests/support/with-secret-store.sh to restart the store";
  std::string id = freshId("r");
  ASSERT_TRUE(Call(*service_, "set", {{"connectionId", id}, {"password", "before"}}).ok);

  char* argv[] = {const_cast<char*>(script), const_cast<char*>("--restart"), nullptr};
  pid_t pid = 0;
  // Runs the script with --restart and waits for it; the test goes on only after a clean exit 0.
  ASSERT_EQ(posix_spawn(&pid, script, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "restarting the store failed";

  // The same service instance must reconnect: the item stored before the restart is still read,
  // and new writes work.
  Answer get = Call(*service_, "get", {{"connectionId", id}});
  EXPECT_TRUE(get.ok) << get.value;
  EXPECT_EQ(get.value, "before");
  Answer set = Call(*service_, "set", {{"connectionId", id}, {"password", "after"}});
  EXPECT_TRUE(set.ok) << set.value;
  EXPECT_EQ(Call(*service_, "get", {{"connectionId", id}}).value, "after");
  EXPECT_TRUE(Call(*service_, "delete", {{"connectionId", id}}).ok);
}

// --- a store that is missing or never answers (each in a fresh process, so libsecret starts from nothing) ---

// Runs all three operations and exits 0 when each failed with `expected` at the start of its text.
[[noreturn]] void ExpectEveryOperationFails(SecretBackend& backend, const std::string& expected,
                                            std::chrono::milliseconds budget) {
  std::optional<std::string> found;
  // Each deadline is taken as its array element is built, so every operation gets the full budget
  // from its own start.
  Status results[] = {
      backend.store("c1", "pw", Clock::now() + budget),
      backend.lookup("c1", &found, Clock::now() + budget),
      backend.remove("c1", Clock::now() + budget),
  };
  bool all = true;
  for (const Status& s : results) {
    std::fprintf(stderr, "[%s]\n", s.ok() ? "ok" : s.message().c_str());
    // rfind at position 0 is a prefix test; a success or any other message makes the child exit 1.
    all = all && !s.ok() && s.message().rfind(expected, 0) == 0;
  }
  // _Exit flushes no streams and runs no destructors or atexit handlers, so stderr is flushed
  // first for EXPECT_EXIT to match against.
  std::fflush(stderr);
  std::_Exit(all ? 0 : 1);
}

TEST(CredentialStoreUnavailable, NoSessionBusFailsEveryCommand) {
  // The threadsafe style re-runs the test binary for the child, so libsecret and GLib in it start
  // with no earlier state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child points the session bus at a socket path in the temp directory that nothing listens
  // on, so every operation fails to connect.
  EXPECT_EXIT(
      {
        std::string dead = "unix:path=" + ::testing::TempDir() + "lumetra-no-bus-" + std::to_string(getpid());
        setenv("DBUS_SESSION_BUS_ADDRESS", dead.c_str(), 1);
        auto backend = MakePlatformSecretBackend(kIdentifier);
        ExpectEveryOperationFails(*backend, "Secret store unavailable: ", std::chrono::seconds(10));
      },
      ::testing::ExitedWithCode(0), "Secret store unavailable");
}

// A bus name that accepts every call and answers none, standing in for a stuck store.
class SilentStore {
 public:
  // Opens a private session-bus connection, separate from any shared one, so the filter affects
  // only this connection.
  explicit SilentStore(const std::string& name) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection_) return;
    // The filter is installed before the name is requested, so no call sent to the name is ever
    // answered; the RequestName reply is not a method call and passes through.
    g_dbus_connection_add_filter(connection_, &SilentStore::Swallow, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply) {
      guint32 code = 0;
      g_variant_get(reply, "(u)", &code);
      // A reply of 1 means this connection became the primary owner; with queueing off, any other
      // result means someone else holds the name.
      owned_ = code == 1;
      g_variant_unref(reply);
    }
  }
  bool owned() const { return owned_; }

 private:
  // Dropping a message means releasing the reference the filter was given and returning nullptr;
  // replies, signals and outgoing messages pass unchanged.
  static GDBusMessage* Swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
};

TEST(CredentialStoreUnavailable, AStoreThatNeverAnswersTimesOut) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (DBUS_SESSION_BUS_ADDRESS)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The 300 ms budget makes each operation give up quickly, so only the backend's own deadline
  // ends the wait on a store that never answers.
  EXPECT_EXIT(
      {
        std::string name = "com.lumetra.tests.SilentStore" + std::to_string(getpid());
        SilentStore silent(name);
        if (!silent.owned()) {
          std::fprintf(stderr, "could not own %s\n", name.c_str());
          // Exit code 2 keeps a failure to own the name apart from the operations' own result of 0
          // or 1.
          std::_Exit(2);
        }
        // libsecret talks to the Secret Service under this bus name instead of the usual one.
        setenv("SECRET_SERVICE_BUS_NAME", name.c_str(), 1);
        auto backend = MakePlatformSecretBackend(kIdentifier);
        ExpectEveryOperationFails(*backend, "Secret store unavailable: timed out", std::chrono::milliseconds(300));
      },
      ::testing::ExitedWithCode(0), "Secret store unavailable: timed out");
}

}  // namespace
}  // namespace lumetra::shell
