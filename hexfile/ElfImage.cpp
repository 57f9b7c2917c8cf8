#include "ElfImage.h"

#include "Exception.h"

#ifdef TAMRICK_HAVE_LIBELF
#include <elf.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// avr-gcc's address spaces in one ELF address: data memory and the EEPROM sit above the flash.
constexpr uint64_t kDataSpace = 0x800000;
constexpr uint64_t kEepromSpace = 0x810000;
constexpr uint64_t kEepromSpaceEnd = 0x820000;

[[noreturn]] void Raise(const std::string& message) { throw Exception(message); }

std::string ElfError() {
  const char* text = elf_errmsg(-1);
  return text ? text : "unknown error";
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

struct ElfEnd {
  void operator()(Elf* elf) const { elf_end(elf); }
};

// A section as it goes into a memory.
struct Loaded {
  std::string name;
  uint64_t loadAddress;  // where the program's image puts it: in its segment, the physical address
  std::string_view bytes;
};

std::vector<Loaded> LoadedSections(Elf* elf, std::string_view file) {
  // gelf copies each header out: inside the file they need not be aligned.
  size_t phnum = 0;
  if (elf_getphdrnum(elf, &phnum) != 0) Raise("The ELF file's program headers cannot be read: " + ElfError() + ".");
  std::vector<GElf_Phdr> segments(phnum);
  for (size_t i = 0; i < phnum; ++i)
    if (!gelf_getphdr(elf, int(i), &segments[i]))
      Raise("The ELF file's program headers cannot be read: " + ElfError() + ".");
  size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) Raise("The ELF file's section names cannot be read: " + ElfError() + ".");

  std::vector<Loaded> out;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (!gelf_getshdr(scn, &shdr)) Raise("The ELF file's section headers cannot be read: " + ElfError() + ".");
    const GElf_Shdr* header = &shdr;
    if (!(header->sh_flags & SHF_ALLOC) || header->sh_type == SHT_NOBITS || header->sh_size == 0) continue;
    const char* name = elf_strptr(elf, names, header->sh_name);
    const std::string sectionName = name && *name ? name : "section " + std::to_string(elf_ndxscn(scn));
    const uint64_t start = header->sh_offset, end = start + header->sh_size;
    if (end > file.size())
      Raise("The ELF file's section " + sectionName + " reaches past the end of the file: it may be cut short.");
    // The segment that loads it gives the address the program's image has it at (.data's initial
    // values follow the code in the flash); without one, as for avr-objcopy, its own address does.
    uint64_t loadAddress = header->sh_addr;
    for (const GElf_Phdr& segment : segments) {
      if (segment.p_type == PT_LOAD && start >= segment.p_offset && end <= segment.p_offset + segment.p_filesz) {
        loadAddress = segment.p_paddr + (start - segment.p_offset);
        break;
      }
    }
    out.push_back({sectionName, loadAddress, file.substr(size_t(start), size_t(header->sh_size))});
  }
  return out;
}

}  // namespace

std::vector<ElfPart> ElfImageParts(std::string& file, ImageMemory memory, const std::string& name) {
  if (memory == ImageMemory::kExtEeprom)
    Raise("\"" + name +
          "\" is an ELF program, which holds nothing for the external EEPROM: give the external EEPROM's bytes "
          "as Intel HEX, S-record or raw binary.");
  if (elf_version(EV_CURRENT) == EV_NONE) Raise("The ELF library cannot be used: " + ElfError() + ".");
  const std::unique_ptr<Elf, ElfEnd> elf(elf_memory(file.data(), file.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) Raise("The file is not a valid ELF file.");
  size_t identSize = 0;
  const char* ident = elf_getident(elf.get(), &identSize);
  if (!ident || identSize < EI_NIDENT) Raise("The ELF file's header is incomplete.");
  if (ident[EI_CLASS] != ELFCLASS32) Raise("The ELF file is not a 32-bit one, as AVR programs are.");
  if (ident[EI_DATA] != ELFDATA2LSB) Raise("The ELF file is not a little-endian one, as AVR programs are.");
  GElf_Ehdr ehdr;
  if (!gelf_getehdr(elf.get(), &ehdr)) Raise("The ELF file's header cannot be read: " + ElfError() + ".");
  const GElf_Ehdr* header = &ehdr;
  if (header->e_machine != EM_AVR)
    Raise("The ELF file is not an AVR program: its machine is " + std::to_string(header->e_machine) + ".");
  if (header->e_type != ET_EXEC)
    Raise(header->e_type == ET_REL ? "The ELF file is an object file: give the program that avr-gcc linked."
                                   : "The ELF file is not a linked program (type " + std::to_string(header->e_type) +
                                         ").");

  // libelf reads no further than the file holds, and then sees fewer sections than there are.
  const auto past = [&](uint64_t offset, uint64_t count, uint64_t size) {
    return count > 0 && offset + count * size > file.size();
  };
  if (past(header->e_phoff, header->e_phnum, header->e_phentsize) ||
      past(header->e_shoff, header->e_shnum, header->e_shentsize))
    Raise("The ELF file is cut short: its " +
          std::string(past(header->e_phoff, header->e_phnum, header->e_phentsize) ? "program" : "section") +
          " headers lie past its end.");

  std::vector<ElfPart> parts;
  const std::vector<Loaded> sections = LoadedSections(elf.get(), file);
  if (memory == ImageMemory::kFlash) {
    for (const Loaded& s : sections)
      if (s.loadAddress < kDataSpace) parts.push_back({int64_t(s.loadAddress), s.bytes, s.name});
    if (parts.empty())
      Raise("\"" + name + "\" holds no data for the flash: no section of it loads below " + Hex(kDataSpace) + ".");
    return parts;
  }
  const auto eeprom = std::find_if(sections.begin(), sections.end(), [](const Loaded& s) { return s.name == ".eeprom"; });
  if (eeprom == sections.end())
    Raise("\"" + name + "\" holds no data for the internal EEPROM: it has no .eeprom section with contents.");
  if (eeprom->loadAddress < kEepromSpace || eeprom->loadAddress >= kEepromSpaceEnd)
    Raise("The ELF file's .eeprom section loads at " + Hex(eeprom->loadAddress) + ", outside the EEPROM's " +
          Hex(kEepromSpace) + " to " + Hex(kEepromSpaceEnd - 1) + ".");
  parts.push_back({int64_t(eeprom->loadAddress - kEepromSpace), eeprom->bytes, eeprom->name});
  return parts;
}

#else

std::vector<ElfPart> ElfImageParts(std::string&, ImageMemory, const std::string& name) {
  throw Exception("\"" + name +
                  "\" is an ELF file, which this build of the program cannot read: convert it with avr-objcopy to "
                  "Intel HEX first.");
}

#endif
