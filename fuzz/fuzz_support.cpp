/*
 * Reports failed checks, turns raised errors into numbers, supplies reference code page characters
 * and gives the process a scratch directory. A mismatch aborts, so nothing after a failed check
 * runs. The error trap is shared state that is reset around each guarded call, so one call's error
 * can't show up in the next. The scratch directory and the code page table are built on first use
 * and then kept. Making the directory also moves the process into it, so relative paths lead there
 * only after that first call.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/error_trap.h"
#include "core/termination.h"

namespace typestik::fuzz {

void Mismatch(std::string_view what, std::string_view expected, std::string_view actual) {
  std::fprintf(stderr, "\n==== MISMATCH: %.*s\n  expected: %s\n  actual:   %s\n",
               static_cast<int>(what.size()), what.data(), Printable(expected).c_str(),
               Printable(actual).c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Printable(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    const auto byte = static_cast<unsigned char>(bytes[i]);
    char piece[8];
    // The backslash is escaped too, as \x5C, so a literal one can't be taken for the start of an
    // escape.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      piece[0] = static_cast<char>(byte);
      piece[1] = '\0';
    } else {
      std::snprintf(piece, sizeof piece, "\\x%02X", byte);
    }
    // Nine zero bytes become \x00{9}. A run of up to 8 is written one byte per round, its rest
    // being measured again each time.
    if (run > 8) {
      out += piece;
      out += "{" + std::to_string(run) + "}";
      i += run;
    } else {
      out += piece;
      ++i;
    }
    if (out.size() > 2000) {
      out += "... (" + std::to_string(bytes.size()) + " bytes)";
      break;
    }
  }
  return out;
}

// Gives 0 when the call returns normally. The callable comes as a plain function and a context
// pointer.
int ErrorOfImpl(void (*call)(void*), void* context) {
  // Any label will do: the trap only has to take the error instead of ending the program.
  constexpr TrapLabel fuzzTrapTarget = 1;
  errorTrap = ErrorTrap{};
  errorTrap.trapTarget = fuzzTrapTarget;
  int number = 0;
  try {
    call(context);
  } catch (const TrapDiversion&) {
    // The number must be taken here, before the reset below wipes it.
    number = errorTrap.lastError;
  } catch (const ProgramEnded&) {
    Mismatch("an error that no trap takes ended the program", "a trapped error or none",
             "error " + std::to_string(errorTrap.lastError));
  }
  errorTrap = ErrorTrap{};
  return number;
}

namespace {

// The glyphs as the PC shows them, written out in UTF-8, 32 to a line: 0 to 31 (0 a blank), 127
// alone, then 128 to 255.
constexpr std::string_view lowGlyphs = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr std::string_view deleteGlyph = "⌂";
constexpr std::string_view highGlyphs =
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

// Does no validation, so it suits only well-formed text such as the tables above.
std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int more = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The mask keeps the lead byte's payload: for C3 A9, more is 1, C3 & 1F gives 3, and the next
    // byte makes it E9.
    char32_t c = more == 0 ? lead : lead & (0x3F >> more);
    ++i;
    while (more-- > 0) c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    out.push_back(c);
  }
  return out;
}

std::array<char32_t, 256> MakeCp437() {
  std::array<char32_t, 256> table{};
  const std::vector<char32_t> low = DecodeUtf8(lowGlyphs);
  const std::vector<char32_t> high = DecodeUtf8(highGlyphs);
  // A glyph lost or added would shift all later entries, or index past the end.
  if (low.size() != 32 || high.size() != 128) {
    std::fprintf(stderr, "the fuzzers' code page table is broken\n");
    std::abort();
  }
  // Byte 0 maps to U+0000, not to the blank that holds its place in the glyphs.
  for (int b = 0; b < 32; ++b) table[b] = b == 0 ? 0 : low[b];
  for (int b = 32; b < 127; ++b) table[b] = static_cast<char32_t>(b);
  table[127] = DecodeUtf8(deleteGlyph).at(0);
  for (int b = 128; b < 256; ++b) table[b] = high[b - 128];
  return table;
}

std::string MakeScratchDirectory() {
  std::string base;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
    base = tmp;
  } else if (access("/dev/shm", W_OK) == 0) {
    base = "/dev/shm";
  } else {
    base = "/tmp";
  }
  std::string pattern = base + "/typestik-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("typestik fuzz: no scratch directory");
    std::abort();
  }
  std::filesystem::current_path(pattern);
  std::atexit([] {
    std::error_code ignored;
    // Leaves the directory before removing it; the error_code forms keep failures from throwing
    // during exit.
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(ScratchDirectory(), ignored);
  });
  return pattern;
}

}  // namespace

const std::string& ScratchDirectory() {
  // Never destroyed: the exit handler that removes the directory runs after static destructors.
  static const std::string* directory = new std::string(MakeScratchDirectory());
  return *directory;
}

char32_t Cp437Reference(std::uint8_t byte) {
  static const std::array<char32_t, 256> table = MakeCp437();
  return table[byte];
}

std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+2588 becomes E2 96 88.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// POSIX open returns the lowest free number, so a higher result later means a descriptor stayed
// open. Gives -1 when the open fails.
int LowestFreeDescriptor() {
  const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) close(probe);
  return probe;
}

}  // namespace typestik::fuzz
