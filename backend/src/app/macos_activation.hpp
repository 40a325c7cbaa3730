#pragma once

namespace taskling {

// On macOS the backend never shows a Dock icon or menu bar and cannot become the active
// application (activation policy "prohibited"). Does nothing elsewhere.
void hide_from_dock();

}  // namespace taskling
