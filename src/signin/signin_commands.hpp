// The page commands of the shared sign-in.
#pragma once

#include <shell/invoke.hpp>

namespace rix {

void signin_mint_command(shell::Invoke& call);
void signin_share_command(shell::Invoke& call);
void signin_state_command(shell::Invoke& call);
void signin_forget_command(shell::Invoke& call);
void signin_forget_here_command(shell::Invoke& call);

}  // namespace rix
