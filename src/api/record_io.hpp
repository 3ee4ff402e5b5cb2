// Inside src/api: reading service records member by member, whole answer bodies and lists,
// by the strict rules of common/json (members by name, the array form, no repeats).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "error.hpp"

namespace velno::api::detail {

/// Reads the members of one opened record into their slots, in declared order, and keeps
/// the first failure.
class Members {
 public:
  explicit Members(const json::Record& record) : record_{record} {}

  template <class T, class Read>
  Members& required(T& slot, std::size_t field, Read read) {
    if (!error_) keep(slot, record_.required(field, read));
    return *this;
  }
  /// Absent or null: no value.
  template <class T, class Read>
  Members& optional(std::optional<T>& slot, std::size_t field, Read read) {
    if (!error_) keep(slot, record_.optional(field, read));
    return *this;
  }
  template <class T>
  Result<T> finish(T value) {
    if (error_) return fail(std::move(*error_));
    return value;
  }

 private:
  template <class T, class R>
  void keep(T& slot, R read) {
    if (read) {
      slot = std::move(*read);
    } else {
      error_ = std::move(read.error());
    }
  }

  const json::Record& record_;
  std::optional<AppError> error_;
};

/// The whole body as one JSON value read by `read`.
template <class Read>
auto decode_body(std::string_view body, Read read) -> decltype(read(std::declval<const json::Value&>())) {
  auto parsed = json::parse(body);
  if (!parsed) return fail(parsed.error());
  return read(*parsed);
}

/// A JSON array whose every element reads with `read`; one bad element fails the list.
template <class Read>
auto read_list(const json::Value& value, Read read)
    -> Result<std::vector<typename decltype(read(std::declval<const json::Value&>()))::value_type>> {
  using Item = typename decltype(read(value))::value_type;
  if (value.type() != json::Value::Type::array) return fail(json::type_error(value, "a sequence"));
  std::vector<Item> items;
  items.reserve(value.children().size());
  for (const json::Value& child : value.children()) {
    auto item = read(child);
    if (!item) return fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

/// A compact JSON array of `items`, each written by `write(json::Writer&, const Item&)`.
template <class Item, class Write>
std::string write_list(const std::vector<Item>& items, Write write) {
  std::string out;
  json::Writer w{out};
  w.begin_array();
  for (const Item& item : items) write(w, item);
  w.end_array();
  return out;
}

/// One record as compact JSON, written by `write(json::Writer&, const Item&)`.
template <class Item, class Write>
std::string write_one(const Item& item, Write write) {
  std::string out;
  json::Writer w{out};
  write(w, item);
  return out;
}

}  // namespace velno::api::detail
