// One frame of the launcher window: Dear ImGui's frame around the screen, drawn
// over the clear colour and swapped. Called by main's loop.
#pragma once

namespace platform {
class MainWindow;
}
namespace ui {
class Screen;
}

// Main thread, with the window's context current.
void drawFrame(platform::MainWindow& window, ui::Screen& screen);
