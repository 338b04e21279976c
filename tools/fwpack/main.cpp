// fwpack: wraps the module's PE32+ image into its firmware file and a firmware
// volume holding that file.
//   fwpack <image.efi> <out.ffs> <out.fv>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/fwpack/ffs_file.h"
#include "tools/fwpack/firmware_volume.h"
#include "tools/fwpack/pe_image.h"
#include "tools/fwpack/peim_file.h"

namespace {

constexpr int kArgumentCount = 4;

fwpack::Bytes ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& Path, const fwpack::Bytes& Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!Out) throw std::runtime_error("cannot write " + Path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != kArgumentCount) {
    std::fprintf(stderr, "usage: fwpack <image.efi> <out.ffs> <out.fv>\n");
    return 2;
  }
  try {
    const fwpack::Bytes Image = ReadFile(argv[1]);
    if (!fwpack::IsX64Pe32PlusImage(Image))
      throw std::runtime_error(std::string(argv[1]) + " is not a PE32+ x64 image");
    const fwpack::Bytes File = fwpack::BuildPeimFile(fwpack::kPeimFileGuid, Image, fwpack::kPeimUiName);
    const fwpack::Bytes Files[] = {File};
    const fwpack::Bytes Volume = fwpack::BuildFirmwareVolume(Files);
    WriteFile(argv[2], File);
    WriteFile(argv[3], Volume);
    std::printf("fwpack: image %zu bytes, file %zu bytes, volume %zu bytes\n", Image.size(), File.size(),
                Volume.size());
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "fwpack: %s\n", Error.what());
    return 1;
  }
  return 0;
}
