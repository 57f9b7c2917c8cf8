#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Base addresses as the user writes them: "0x" and one to four hexadecimal digits.
std::optional<uint16_t> ParsePortAddress(const std::string& text);

// The system board's own devices sit below this; no parallel port does.
inline constexpr uint16_t kLowestPortAddress = 0x100;

// The addresses a user gave, as the window keeps them: "0xD010,0xE000". Entries that are not an
// address at or above kLowestPortAddress, and repeats, are dropped.
std::vector<uint16_t> ParsePortList(const std::string& text);
std::string PortListText(const std::vector<uint16_t>& addresses);
