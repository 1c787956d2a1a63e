// copper-bank-bytes FILE OUT: the bank of a song source, image or bank file as its image stores
// it (offset table, then the patch records), written to OUT; prints each program's offset.
#include <cstdio>
#include <string>
#include "editor/bank_doc.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copper-bank-bytes FILE OUT\n");
    return 2;
  }
  copper::BankDoc doc;
  std::string error;
  if (!copper::docOpenFile(doc, argv[1], error)) {
    std::fprintf(stderr, "copper-bank-bytes: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> bank(4 * doc.patches.size());
  for (size_t p = 0; p < doc.patches.size(); p++) {
    const uint32_t at = static_cast<uint32_t>(bank.size());
    for (int i = 0; i < 4; i++) bank[4 * p + i] = static_cast<uint8_t>(at >> (8 * i));
    std::printf("%zu %u\n", p, at);
    bank.insert(bank.end(), doc.patches[p].begin(), doc.patches[p].end());
  }
  FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr || std::fwrite(bank.data(), 1, bank.size(), f) != bank.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "copper-bank-bytes: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
