// velno-page-policy: reads {"global": [source...], "pages": {"/index.html": [source...]},
// "paths": ["/index.html", ...]} on standard input and writes {"files": {path: {"type", "policy"}},
// "otherPagePolicy"} to standard output: what the host serves with each path, composed by the
// same functions the host calls (assets::mime_type, content_security_policy).
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.hpp"
#include "assets.hpp"

namespace {

// A path no page uses: the policy of a page without hashes of its own (the test harness).
constexpr std::string_view kOtherPage = "/harness/main.html";

std::vector<std::string> texts(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

std::vector<std::string_view> views(const std::vector<std::string>& owned) { return {owned.begin(), owned.end()}; }

}  // namespace

int main() {
  try {
    const auto input = nlohmann::json::parse(std::cin);
    const std::vector<std::string> global = texts(input.at("global"));
    const std::vector<std::string_view> global_views = views(global);

    // Owned storage first, then the views and the page table over it (sorted, as the table is).
    std::vector<std::string> page_names;
    std::vector<std::vector<std::string>> page_sources;
    for (const auto& [page, sources] : input.at("pages").items()) {
      page_names.push_back(page);
      page_sources.push_back(texts(sources));
    }
    std::vector<std::vector<std::string_view>> page_views;
    for (const auto& sources : page_sources) page_views.push_back(views(sources));
    std::vector<velno::assets::PageHashes> pages;
    for (std::size_t i = 0; i < page_names.size(); ++i) pages.push_back({page_names[i], page_views[i]});
    const velno::assets::CspHashes hashes{global_views, pages};

    nlohmann::ordered_json out;
    out["files"] = nlohmann::ordered_json::object();
    for (const auto& item : input.at("paths")) {
      const auto path = item.get<std::string>();
      out["files"][path] = {{"type", std::string{velno::assets::mime_type(path)}},
                            {"policy", velno::content_security_policy(hashes, path)}};
    }
    out["otherPagePolicy"] = velno::content_security_policy(hashes, kOtherPage);
    std::cout << out.dump(2) << '\n';
    std::cout.flush();
    return std::cout ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "velno-page-policy: " << error.what() << '\n';
    return 1;
  }
}
