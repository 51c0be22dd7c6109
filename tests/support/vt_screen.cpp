/*
 * Turns the bytes a program writes into a grid of cells that tests can query, with libvterm as the
 * terminal. Feed drives the emulator; cell contents are then read from its screen layer, cursor
 * position and pen from its state layer. Cursor visibility, cursor style and the alternate screen
 * are announced through OnSetTermProp while input is parsed, so they are kept in members. Answers
 * to queries leave through OnOutput to the reply sink. The row, search and dump methods all rest
 * on CellAt, which turns 1-based column and row into libvterm's 0-based row and column.
 */
#include "vt_screen.h"

#include <vterm.h>

#include <cstdio>
#include <stdexcept>

namespace ktest {
namespace {

// The code point's size picks one to four bytes. U+2550, the double bar, takes the three-byte
// branch and becomes E2 95 90.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int PcColour(const VTermColor& colour, bool is_fg) {
  // libvterm marks a default colour with a flag beside its ordinary colour type, so this test must
  // come before the one for an index.
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return kDefaultColour;
  }
  if (!VTERM_COLOR_IS_INDEXED(&colour)) return kOtherColour;
  return PcColourFromAnsiIndex(colour.indexed.idx);
}

}  // namespace

int PcColourFromAnsiIndex(int index) {
  // ANSI: black red green yellow blue magenta cyan white; the PC has blue and
  // red, cyan and yellow (brown) the other way round.
  static constexpr int kPcOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (index >= 0 && index < 8) return kPcOf[index];
  // Index 11, bright yellow, takes entry 3, which is 6, and adds 8: 14, or kYellow.
  if (index >= 8 && index < 16) return kPcOf[index - 8] + 8;
  return kOtherColour;
}

VtScreen::VtScreen(int cols, int rows) : cols_(cols), rows_(rows) {
  vt_ = vterm_new(rows, cols);
  if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
  // Without UTF-8 mode the bytes of a border character would be taken one by one as separate
  // characters.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer and does not copy the table, so the table has to be static.
  static const VTermScreenCallbacks kCallbacks = {
      nullptr, nullptr, nullptr, &VtScreen::OnSetTermProp, nullptr, nullptr, nullptr, nullptr};
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  // A real terminal honours the alternate screen; so do we, so that using it
  // shows up as a lost last screen.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_output_set_callback(vt_, &VtScreen::OnOutput, this);
  // The reset comes after the callbacks are set, so the starting values it announces reach the
  // members too.
  vterm_screen_reset(screen_, 1);
}

VtScreen::~VtScreen() {
  // This frees the screen and state layers as well; screen_ is not ours to free.
  vterm_free(vt_);
}

int VtScreen::OnSetTermProp(VTermProp prop, VTermValue* val, void* user) {
  auto* self = static_cast<VtScreen*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = val->boolean != 0;
  if (prop == VTERM_PROP_CURSORBLINK) self->cursor_blink_ = val->boolean != 0;
  if (prop == VTERM_PROP_CURSORSHAPE) {
    // Every shape other than underline, a bar included, counts as not underlined.
    self->cursor_underline_ = val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE;
  }
  // Nonzero accepts the change. On 0 libvterm would not store the new value in its own state.
  return 1;
}

void VtScreen::OnOutput(const char* bytes, std::size_t len, void* user) {
  auto* self = static_cast<VtScreen*>(user);
  // The view points at the emulator's bytes, so a sink that wants them later must copy them.
  // Without a sink the answer is dropped.
  if (self->reply_sink_) self->reply_sink_(std::string_view(bytes, len));
}

void VtScreen::SetReplySink(std::function<void(std::string_view)> sink) {
  reply_sink_ = std::move(sink);
}

// An escape sequence or UTF-8 character may be split between calls, because the emulator keeps its
// parser state. ReplayUntil relies on this.
void VtScreen::Feed(std::string_view bytes) {
  if (bytes.empty()) return;
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void VtScreen::Resize(int cols, int rows) {
  // CellAt checks its bounds against these two, so they must change together with the emulator's
  // size.
  cols_ = cols;
  rows_ = rows;
  vterm_set_size(vt_, rows, cols);
  vterm_screen_flush_damage(screen_);
}

void VtScreen::FillWithPattern() {
  // ESC 7 saves the cursor, ESC # 8 fills the screen, ESC 8 restores the cursor. The literal is
  // split because a digit right after \x1b would be read as part of the hex escape.
  Feed(
      "\x1b"
      "7\x1b#8\x1b"
      "8");
}

Cell VtScreen::CellAt(int col, int row) const {
  Cell cell;
  if (col < 1 || col > cols_ || row < 1 || row > rows_) {
    throw std::out_of_range("cell outside the screen");
  }
  VTermScreenCell vc{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &vc);
  if (vc.chars[0] == 0) {
    cell.text = " ";
  } else if (vc.chars[0] != static_cast<std::uint32_t>(-1)) {  // not a wide glyph's right half
    // A cell can hold a base character and combining marks; all are joined. The right half of a
    // wide glyph keeps an empty text, so RowText shows that glyph once.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; ++i) {
      AppendUtf8(cell.text, vc.chars[i]);
    }
  }
  cell.fg = PcColour(vc.fg, true);
  cell.bg = PcColour(vc.bg, false);
  cell.blink = vc.attrs.blink != 0;
  cell.bold = vc.attrs.bold != 0;
  return cell;
}

std::string VtScreen::RowText(int row, int from_col, int to_col) const {
  std::string text;
  for (int col = from_col; col <= to_col; ++col) text += CellAt(col, row).text;
  return text;
}

std::string VtScreen::RowTrimmed(int row) const {
  std::string text = RowText(row);
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Each row is searched by itself, so text that wraps onto the next row is not found.
bool VtScreen::Contains(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row) {
    if (RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

int VtScreen::CursorCol() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int VtScreen::CursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

Cell VtScreen::Pen() const {
  const VTermState* state = vterm_obtain_state(vt_);
  VTermValue value{};
  Cell pen;
  pen.text.clear();
  // The one value is reused for all four attributes, so each must be copied into pen before the
  // next call overwrites it.
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &value);
  pen.fg = PcColour(value.color, true);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &value);
  pen.bg = PcColour(value.color, false);
  vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &value);
  pen.blink = value.boolean != 0;
  vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &value);
  pen.bold = value.boolean != 0;
  return pen;
}

std::string VtScreen::Dump() const {
  std::string out;
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d|", row);
    out += label;
    out += RowText(row);
    out += "|\n";
  }
  out += "cursor at column " + std::to_string(CursorCol()) + ", row " +
         std::to_string(CursorRow()) + (cursor_visible_ ? ", visible\n" : ", hidden\n");
  return out;
}

// The predicate runs after every byte, so it also sees half-drawn screens and should describe the
// wanted moment fully. Empty output gives null without asking it.
std::unique_ptr<VtScreen> ReplayUntil(const std::string& output,
                                      const std::function<bool(const VtScreen&)>& reached) {
  auto screen = std::make_unique<VtScreen>();
  for (std::size_t i = 0; i < output.size(); ++i) {
    screen->Feed(std::string_view(output).substr(i, 1));
    if (reached(*screen)) return screen;
  }
  return nullptr;
}

}  // namespace ktest
