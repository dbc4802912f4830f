// The smallest GLFW + Dear ImGui window of the launcher's size: the same clear colour,
// one picture (resources/p1_2x.png, scaled on the CPU to 850 x 580 once) and a 730 x 12
// bar, paced to about 60 frames a second. The yardstick for the launcher's screen in
// bench/screen.sh.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb_image.h>
#include <stb_image_resize.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Opens one undecorated window, uploads one scaled picture as a texture and then redraws the same
// still scene until the window is asked to close. The picture is decoded and resized before the
// loop, so a turn costs only event polling, three draw calls into Dear ImGui's background list,
// the render and the swap. The set-up order matters: window, current context, Dear ImGui with its
// backends, then the texture, and the shutdown undoes this in reverse.
constexpr int kWidth = 850;
constexpr int kHeight = 580;

// The picture as an 850 x 580 RGBA texture; 0 when it cannot be read.
GLuint loadPicture(const char* path) {
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument forces four channels, so a picture without alpha also arrives as RGBA;
    // channels receives the count in the file.
    stbi_uc* pixels = stbi_load(path, &width, &height, &channels, 4);
    if (pixels == nullptr) return 0;
    // The cast makes the product a size_t: 850 x 580 x 4 = 1972000 bytes.
    std::vector<unsigned char> scaled(size_t(kWidth) * kHeight * 4);
    const int resized = stbir_resize_uint8(pixels, width, height, 0, scaled.data(), kWidth, kHeight, 0, 4);
    stbi_image_free(pixels);
    if (!resized) return 0;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter expects mipmaps, and only level 0 is uploaded, so without this
    // line the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled.data());
    return texture;
}

}  // namespace

int main() {
    if (!glfwInit()) {
        std::fputs("minimal_window: no display\n", stderr);
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "minimal", nullptr, nullptr);
    if (window == nullptr) {
        std::fputs("minimal_window: no OpenGL 3 context\n", stderr);
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    const GLuint picture = loadPicture(BENCH_PICTURE);
    if (picture == 0) {
        std::fputs("minimal_window: cannot load " BENCH_PICTURE "\n", stderr);
        return 1;
    }
    const ImTextureID pictureId = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(picture));

    // Swaps are not paced by Xvfb: sleep to the next 1/60 s.
    const auto period = std::chrono::microseconds(16667);
    // Deadlines advance from the previous deadline, not from the wake-up, so small oversleeps do
    // not add up.
    auto next = std::chrono::steady_clock::now();
    while (!glfwWindowShouldClose(window)) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImDrawList* draw = ImGui::GetBackgroundDrawList();
        draw->AddImage(pictureId, ImVec2(0, 0), ImVec2(kWidth, kHeight));
        draw->AddRectFilled(ImVec2(60, 458), ImVec2(790, 470), IM_COL32(41, 41, 66, 255), 6.0f);
        // The filled part is 292 of the bar's 730 units, a fixed 40 percent, drawn later so that
        // it covers the track.
        draw->AddRectFilled(ImVec2(60, 458), ImVec2(352, 470), IM_COL32(0, 174, 255, 255), 6.0f);
        ImGui::Render();
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.45f, 0.55f, 0.60f, 1.00f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);

        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next > now) {
            std::this_thread::sleep_until(next);
        } else {
            // A late turn starts a new schedule: 40 ms after the last deadline, the missed time is
            // dropped rather than made up by a burst of unpaced frames.
            next = now;
        }
    }

    // The texture and the renderer's objects need the context, which goes with the window.
    glDeleteTextures(1, &picture);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
