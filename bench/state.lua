-- Load on the state export, the route every client polls.
--   wrk -t4 -c64 -d10s --latency -s bench/state.lua http://127.0.0.1:8080 [-- TEAMID [BASE]]
-- TEAMID (default "benchteam") is sent as "id"; BASE is the server's -base.
local path = "/state?id=benchteam"

local function escape(s)
  return (s:gsub("[^%w%-%._~]", function(c) return string.format("%%%02X", string.byte(c)) end))
end

function init(args)
  local id = args[1] or "benchteam"
  local base = (args[2] or ""):gsub("/+$", "")
  path = base .. "/state?pid=wrk&id=" .. escape(id)
end

function request()
  return wrk.format("GET", path)
end
