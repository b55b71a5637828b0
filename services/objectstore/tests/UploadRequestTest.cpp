/*
 * Tests the upload-address endpoint from end to end. It asks for an address, splits the returned
 * signed URL into a PUT request the way the server would, and checks that a store sharing the
 * signer accepts it until its expiry and refuses it after. It also checks that a signed account
 * can be neither changed nor removed, how query strings are parsed, and which file names and
 * methods are refused.
 */
#include "services/objectstore/ObjectStore.h"
#include "services/objectstore/UploadRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <unistd.h>

namespace qv::objectstore {
namespace {

namespace fs = std::filesystem;

const std::string kFileName = "0123456789ABCDEF0123456789ABCDEF.m4a";
const std::string kStore = "http://127.0.0.1:8123/objects";
constexpr std::int64_t kNow = 1'800'000'000;

HttpRequest askFor(const std::string& fileName)
{
    return {"GET", "/make-upload-request", {{"file_name", fileName}}, {}, {}};
}

// Splits a signed address the way the server will: path below the store's base, and the query.
HttpRequest putTo(const std::string& url, std::string body)
{
    EXPECT_TRUE(url.starts_with(kStore + "/")) << url;
    // The path keeps its leading '/', so "/<name>.m4a?expires=..." gives the path "/<name>.m4a".
    // parseQuery is handed the whole rest, query included.
    const std::string rest = url.substr(kStore.size());
    const auto question = rest.find('?');
    HttpRequest request{"PUT", rest.substr(0, question), parseQuery(rest), {{"Content-Type", "audio/mp4"}},
                        std::move(body)};
    return request;
}

TEST(MakeUploadRequest, AnswersASignedAddressThatTheStoreAcceptsUntilItExpires)
{
    const UploadSigner signer(UploadSigner::randomSecret());
    const UploadRequestSettings settings{kStore, 600, {}};
    const HttpResponse answer = makeUploadRequest(askFor(kFileName), signer, settings, kNow);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("content-type"), "application/json");
    const auto json = nlohmann::json::parse(answer.body);
    ASSERT_TRUE(json["signed_request"].is_string());
    EXPECT_EQ(json["url"], kStore + "/" + kFileName);

    const fs::path folder = fs::temp_directory_path() / ("qv-upload-request-" + std::to_string(getpid()));
    // The address expires at kNow + 600, so a store clock at exactly that second still accepts it.
    std::int64_t now = kNow + 600;
    ObjectStore store(folder, signer, [&] { return now; });
    const std::string address = json["signed_request"];
    EXPECT_EQ(store.handlePut(putTo(address, "audio")).status, 200);
    EXPECT_TRUE(fs::exists(store.objectPath(kFileName)));

    now += 1;
    // One second later the same address is refused with 403.
    EXPECT_EQ(store.handlePut(putTo(address, "audio")).status, 403);
    fs::remove_all(folder);
}

TEST(MakeUploadRequest, SignsTheAccountIntoTheAddressSoThatItCanBeNeitherChangedNorDropped)
{
    const UploadSigner signer(UploadSigner::randomSecret());
    const UploadRequestSettings settings{kStore, 600, "Acct0123456789"};
    const std::string address = nlohmann::json::parse(makeUploadRequest(askFor(kFileName), signer, settings, kNow).body)["signed_request"];
    const HttpRequest genuine = putTo(address, "audio");
    // account() returns the query value as it was given, without checking any signature.
    EXPECT_EQ(UploadSigner::account(genuine.query), settings.account);
    // The client takes the object's address from it by dropping the query.
    EXPECT_EQ(address.substr(0, address.find('?')), kStore + "/" + kFileName);

    const fs::path folder = fs::temp_directory_path() / ("qv-upload-account-" + std::to_string(getpid()));
    ObjectStore store(folder, signer, [] { return kNow; });
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> change;
        bool accepted;
    };
    // Each change other than the first breaks the signature, because the account is part of the
    // signed message. An emptied account signs like no account, which differs from the four-part
    // message of the genuine address.
    const Case cases[] = {
        {"as signed", [](HttpRequest&) {}, true},
        {"another account", [](HttpRequest& request) { request.query["account"] = "Other"; }, false},
        {"the account dropped", [](HttpRequest& request) { request.query.erase("account"); }, false},
        {"the account emptied", [](HttpRequest& request) { request.query["account"] = ""; }, false},
    };
    for (const Case& c : cases) {
        HttpRequest request = genuine;
        c.change(request);
        EXPECT_EQ(!store.refusal(request, 5).has_value(), c.accepted) << c.name;
    }
    // An address signed without an account, as older versions handed out, still holds.
    const std::string older = signer.signedPutUrl(kStore, kFileName, kNow + 600);
    // Signed without an account, so verify recomputes the signature over three fields and it
    // matches.
    EXPECT_FALSE(store.refusal(putTo(older, "audio"), 5).has_value());
    EXPECT_EQ(UploadSigner::account(putTo(older, "audio").query), "");
    fs::remove_all(folder);
}

TEST(ParseQuery, DecodesValuesAndToleratesOddPairs)
{
    const std::map<std::string, std::string> expected = {{"a", "1"}, {"b", "x/y z"}, {"c", ""}, {"d", "%zz"}};
    // A later repeat of a key replaces the earlier value. "+" decodes to a space and %2F to '/'.
    // An empty pair is skipped, a name without '=' gets an empty value, and an invalid escape
    // stays as written.
    EXPECT_EQ(parseQuery("http://h/p?a=0&b=x%2Fy+z&&c&d=%zz&a=1"), expected);
    // A URL without '?' yields no values.
    EXPECT_TRUE(parseQuery("http://h/p").empty());
}

TEST(MakeUploadRequest, RefusesFileNamesThatAreNotAnUploadIdentifier)
{
    const UploadSigner signer("secret");
    const UploadRequestSettings settings{kStore, UploadSigner::kDefaultValiditySeconds, {}};
    // Each name fails either the 36-character length or the upper-case hex check. The failures are
    // lower-case digits, 31 digits, another extension, a path prefix and 33 characters.
    for (const char* name : {"", "0123456789abcdef0123456789abcdef.m4a", "0123456789ABCDEF0123456789ABCDE.m4a",
                             "0123456789ABCDEF0123456789ABCDEF.wav", "../0123456789ABCDEF0123456789ABCD.m4a",
                             "0123456789ABCDEF0123456789ABCDEFG.m4a"}) {
        const HttpResponse answer = makeUploadRequest(askFor(name), signer, settings, kNow);
        EXPECT_EQ(answer.status, 400) << name;
    }
    HttpRequest noName = askFor(kFileName);
    noName.query.clear();
    // A missing file_name gives 400, the same as a malformed one.
    EXPECT_EQ(makeUploadRequest(noName, signer, settings, kNow).status, 400);
    HttpRequest post = askFor(kFileName);
    post.method = "POST";
    EXPECT_EQ(makeUploadRequest(post, signer, settings, kNow).status, 405);
}

}  // namespace
}  // namespace qv::objectstore
