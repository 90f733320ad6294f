// Build-time generator: `assets <web build folder> <out.cpp> <symbol>` writes the compressed asset
// table; `icon <file.ico> <size> <out.cpp> <symbol>` writes an icon entry's RGBA pixels.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "asset_gen.h"

namespace {

void write_text(const std::filesystem::path& path, const std::string& text) {
  // Written beside the target and renamed, so a failed run leaves no half file for the build.
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillorant::tools;
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "assets" && argc == 5) {
      write_text(argv[3], asset_table_source(collect_files(argv[2]), argv[4]));
      return 0;
    }
    if (mode == "icon" && argc == 6) {
      const auto size = static_cast<std::uint32_t>(std::stoul(argv[3]));
      write_text(argv[4], pixels_source(icon_rgba(read_file(argv[2]), size), argv[5]));
      return 0;
    }
    std::fprintf(stderr,
                 "usage: %s assets <folder> <out.cpp> <symbol>\n"
                 "       %s icon <file.ico> <size> <out.cpp> <symbol>\n",
                 argv[0], argv[0]);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "asset generator: %s\n", error.what());
    return 1;
  }
}
