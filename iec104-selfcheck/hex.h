// Octets as text: the lowercase hex the program prints, and the hex a user pastes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "68 04 07 00 00 00": lowercase, one space apart.
std::string HexText(const std::vector<std::uint8_t>& octets);

// Two hex digits per octet, either case, blanks anywhere between octets. False with the reason
// in *error for another character, an octet of one digit or no octets.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>* octets, std::string* error);
