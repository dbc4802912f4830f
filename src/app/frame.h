// One frame of the launcher window: Dear ImGui's frame around the screen, drawn
// over the clear colour and swapped. Called by main's loop.
#pragma once

struct GLFWwindow;

// Main thread, with the window's context current.
void drawFrame(GLFWwindow* window);
