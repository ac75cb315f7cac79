/*
 * Gives the subcommands one shared signature, so that the front end can call whichever handler a
 * table row holds; an error returned is printed and exits with 1, unless standard output's reader
 * has gone.
 */
#pragma once
// The handler of each subcommand.

#include "subcommands.hpp"

namespace ostrel::cli {

HandlerResult convert(const Args& args, Writer& out, Writer& err);
HandlerResult info(const Args& args, Writer& out, Writer& err);
HandlerResult run_cmds(const Args& args, Writer& out, Writer& err);
HandlerResult batch(const Args& args, Writer& out, Writer& err);
HandlerResult droplet(const Args& args, Writer& out, Writer& err);
HandlerResult commands(const Args& args, Writer& out, Writer& err);
HandlerResult mcp(const Args& args, Writer& out, Writer& err);
HandlerResult serve(const Args& args, Writer& out, Writer& err);

}  // namespace ostrel::cli
