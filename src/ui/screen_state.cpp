// Storage of the shared screen values.
#include "ui/screen_state.h"

std::atomic<int32_t> downloadStatus{0};
std::atomic<float> progress{0.0f};
std::mutex downloadUrlMutex;
std::string downloadUrl;
bool bShowDownloadBtn = false;
std::atomic<int32_t> g_backgroundImageIndex{0};
