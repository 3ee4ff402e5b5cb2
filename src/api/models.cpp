#include "api/models.hpp"

#include <array>

#include "common/json.hpp"

namespace velno::api {

namespace {

using json::RecordForms;

// The parse tree holds copies of the tokens; overwrite them before the tree is released.
// The tree is our own non-const value, so writing through its const accessors is sound.
void wipe_tree(const json::Value& value) {
  wipe(const_cast<std::string&>(value.text()));
  for (const json::Value& child : value.children()) wipe_tree(child);
}

struct WipedTree {
  const json::Value& value;
  ~WipedTree() { wipe_tree(value); }
};

Result<GoTrueUser> read_user(const json::Value& value) {
  static constexpr std::array<std::string_view, 2> kFields{"id", "email"};
  auto record = json::Record::open(value, "struct GoTrueUser", kFields, RecordForms::object_or_array);
  if (!record) return fail(record.error());
  GoTrueUser user;
  auto id = record->optional(0, json::read_string);
  if (!id) return fail(id.error());
  auto email = record->optional(1, json::read_string);
  if (!email) return fail(email.error());
  user.id = std::move(*id);
  user.email = std::move(*email);
  return user;
}

Result<Secret> read_secret(const json::Value& value) {
  if (value.type() != json::Value::Type::string) return fail(json::type_error(value, "a string"));
  return Secret{value.text()};
}

}  // namespace

Result<TokenResponse> decode_token_response(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(parsed.error());
  WipedTree wiped{*parsed};
  static constexpr std::array<std::string_view, 3> kFields{"access_token", "refresh_token", "user"};
  auto record = json::Record::open(*parsed, "struct TokenResponse", kFields, RecordForms::object_or_array);
  if (!record) return fail(record.error());
  auto access = record->required(0, read_secret);
  if (!access) return fail(access.error());
  auto refresh = record->required(1, read_secret);
  if (!refresh) return fail(refresh.error());
  auto user = record->optional(2, read_user);
  if (!user) return fail(user.error());
  TokenResponse out;
  out.access_token = std::move(*access);
  out.refresh_token = std::move(*refresh);
  out.user = std::move(*user);
  return out;
}

Result<MeResponse> decode_me_response(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(parsed.error());
  // An empty array is the array form of a record whose one member is absent.
  if (parsed->type() == json::Value::Type::array && parsed->children().empty()) return MeResponse{};
  static constexpr std::array<std::string_view, 1> kFields{"needs_onboarding"};
  auto record = json::Record::open(*parsed, "struct MeResponse", kFields, RecordForms::object_or_array);
  if (!record) return fail(record.error());
  const json::Value* member = record->get(0);
  if (member == nullptr) return MeResponse{};
  // Null is not "absent" here: the member is a plain boolean with a default.
  auto flag = json::read_bool(*member);
  if (!flag) return fail(flag.error());
  return MeResponse{*flag};
}

namespace {
// Room for the worst case (every byte escaped as \u00XX), so that writing never
// reallocates and leaves an unwiped copy of a secret behind.
std::size_t worst_case(std::size_t bytes) { return 32 + bytes * 6; }
}  // namespace

Secret encode_credentials(const Credentials& credentials) {
  Secret out;
  out.buffer().reserve(worst_case(credentials.email.size() + credentials.password.size()));
  json::Writer{out.buffer()}
      .begin_object()
      .key("email")
      .string(credentials.email)
      .key("password")
      .string(credentials.password.view())
      .end_object();
  return out;
}

std::string encode_recover_request(const RecoverRequest& request) {
  std::string out;
  json::Writer{out}.begin_object().key("email").string(request.email).end_object();
  return out;
}

Secret encode_refresh_request(const RefreshRequest& request) {
  Secret out;
  out.buffer().reserve(worst_case(request.refresh_token.size()));
  json::Writer{out.buffer()}.begin_object().key("refresh_token").string(request.refresh_token.view()).end_object();
  return out;
}

}  // namespace velno::api
