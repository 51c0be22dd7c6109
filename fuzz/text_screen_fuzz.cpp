// The text screen model under any sequence of window, cursor, colour and output
// calls: the cursor stays inside the window, damage only names real rows.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "pc/display/text_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::TextScreen screen;
  // Window corners on the screen, as the model keeps them (1-based).
  int x1 = 1, y1 = 1, x2 = pc::kScreenColumns, y2 = pc::kScreenRows;
  for (std::size_t i = 0; i + 4 < size; i += 5) {
    const std::uint8_t* a = data + i + 1;
    switch (data[i] % 8) {
      case 0: {
        const int nx1 = a[0] % 90, ny1 = a[1] % 30, nx2 = a[2] % 90, ny2 = a[3] % 30;
        screen.SetWindow(nx1, ny1, nx2, ny2);
        if (nx1 >= 1 && ny1 >= 1 && nx2 <= pc::kScreenColumns && ny2 <= pc::kScreenRows &&
            nx1 <= nx2 && ny1 <= ny2) {
          x1 = nx1, y1 = ny1, x2 = nx2, y2 = ny2;
        }
        break;
      }
      case 1:
        screen.ClearWindow();
        FUZZ_CHECK(screen.CursorX() == 1 && screen.CursorY() == 1);
        FUZZ_CHECK(screen.At(x1, y1).attr == screen.Attribute());
        break;
      case 2:
        screen.MoveCursor(a[0] % 90 - 5, a[1] % 30 - 3);
        break;
      case 3:
        screen.SetForeground(a[0]);
        break;
      case 4:
        screen.SetBackground(a[0]);
        break;
      case 5:
        screen.Put(a[0] % pc::kScreenColumns + 1, a[1] % pc::kScreenRows + 1, {a[2], a[3]});
        break;
      default:
        for (int k = 0; k < 4; ++k) screen.PutByte(a[k]);
        break;
    }
    FUZZ_CHECK(screen.CursorColumn() >= x1 && screen.CursorColumn() <= x2);
    FUZZ_CHECK(screen.CursorRow() >= y1 && screen.CursorRow() <= y2);
    FUZZ_CHECK((screen.TakeDamage() >> pc::kScreenRows) == 0);
  }
  return 0;
}
