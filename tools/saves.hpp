// kc-windows-check's save-loop and check-saves, the checks of durability
// across a power cut, and what keeps them out of the product's own folders.
//
// save-loop rewrites snapshots.json and settings.toml without end, and a torn
// store would be set aside by anyone who opens it as the engine does: pointed
// at the agent's or the service's folder, either command would lose the
// original settings the product recorded there. So both refuse the product's
// folders and every folder inside them, however the path is written, and
// check-saves only reads. The refusal guards against a slip of the hand, not
// against another program that moves folders about meanwhile.
//
// Stateless; the commands print to standard output. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kc::windows_check {

inline constexpr int kAsExpected = 0;
inline constexpr int kDiffers = 1;
// Also a wrong command line.
inline constexpr int kRefused = 2;

struct ProductFolder {
  std::string what;  // "the agent's data folder"
  std::filesystem::path path;
};

// The folders the product writes its records into, for this user and this
// machine, whether they exist yet or not.
std::vector<ProductFolder> product_folders();

// The product folder that `folder` is or lies inside, compared as Windows
// resolves both: letter case, either slash, "." and "..", trailing
// separators, short (8.3) names, a path relative to the current folder, and
// junctions and symbolic links on the way. Neither needs to exist.
std::optional<ProductFolder> product_folder_holding(const std::filesystem::path& folder,
                                                    std::span<const ProductFolder> product);

// Saves both files into `folder` until `saves` pairs are written (without end
// when none): kRefused for a product folder, else kDiffers at the first
// failure.
int run_save_loop(const std::filesystem::path& folder, std::span<const ProductFolder> product,
                  std::optional<std::uint64_t> saves = std::nullopt);

// Reads both files and says whether each is one of the versions save-loop
// writes, and what the engine makes of the store; changes nothing.
int run_check_saves(const std::filesystem::path& folder, std::span<const ProductFolder> product);

}  // namespace kc::windows_check
