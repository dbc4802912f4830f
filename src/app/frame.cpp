// The frame: backends' new frames, the screen in its layout, render, clear, draw, swap.
#include "app/frame.h"

#include "platform/window.h"
#include "ui/screen.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

void drawFrame(platform::MainWindow& window, ui::Screen& screen) {
    ImGui_ImplOpenGL3_NewFrame();
    // The GLFW backend speaks window pixels; the screen is drawn in its layout's units.
    ImGui_ImplGlfw_NewFrame();
    screen.toLayoutUnits();
    screen.frame();  // begins the Dear ImGui frame itself
    ImGui::Render();

    // Premultiplied clear colour, so a transparent framebuffer shows it as given.
    const ImVec4 clear(0.45f, 0.55f, 0.60f, 1.00f);
    int pixelsWide = 0;
    int pixelsHigh = 0;
    glfwGetFramebufferSize(window.glfw(), &pixelsWide, &pixelsHigh);
    glViewport(0, 0, pixelsWide, pixelsHigh);
    glClearColor(clear.x * clear.w, clear.y * clear.w, clear.z * clear.w, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window.glfw());
}
