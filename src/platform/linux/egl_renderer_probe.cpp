#include "platform/linux/egl_renderer_probe.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>

namespace velno::platform {

std::optional<std::string> probe_gl_renderer() {
  // Client extensions first: asking for a platform the library lacks is an error of its own.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr || std::strstr(client, "EGL_MESA_platform_surfaceless") == nullptr) return std::nullopt;
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(display, &major, &minor) == EGL_FALSE) return std::nullopt;
  std::optional<std::string> renderer;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  const bool configless = extensions != nullptr && (std::strstr(extensions, "EGL_KHR_no_config_context") != nullptr ||
                                                    std::strstr(extensions, "EGL_MESA_configless_context") != nullptr);
  if (configless && eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
        if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

}  // namespace velno::platform
