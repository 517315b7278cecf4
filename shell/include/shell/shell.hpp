// The whole public interface of the window shell.
#pragma once

#include "shell/access.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/result.hpp"
#include "shell/runtime.hpp"
#include "shell/script_api.hpp"
#include "shell/window.hpp"
