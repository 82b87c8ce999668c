-- Load on one file: a puzzle file out of a veskball, or a theme file.
--   wrk -t4 -c64 -d10s --latency -s bench/content.lua http://127.0.0.1:8080 -- PATH [TEAMID]
-- PATH is the request path, such as /content/bench/100/puzzle.json or
-- /puzzle.json (a theme file); TEAMID, sent as "id", must be registered for
-- content paths.
local path = "/content/bench/100/puzzle.json"

function init(args)
  path = args[1] or path
  if args[2] then path = path .. "?id=" .. args[2] end
end

function request()
  return wrk.format("GET", path)
end
