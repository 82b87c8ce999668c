-- Correct answers, each for a puzzle its team has not yet been awarded as far
-- as this run goes, over the teams of a contest made by bench/contest.py:
--   wrk -t4 -c64 -d10s -s bench/answers.lua URL -- TEAMS CATEGORIES PUZZLES [THREADS]
-- THREADS is wrk's -t (default 4): the threads split the answers between them.
-- Counts the answers accepted ("success") and prints them at the end.
local threads = {}
local teams, cats, puzzles = 500, 8, 50

function setup(thread)
  thread:set("index", #threads)
  table.insert(threads, thread)
end

function init(args)
  teams = tonumber(args[1] or teams)
  cats = tonumber(args[2] or cats)
  puzzles = tonumber(args[3] or puzzles)
  accepted = 0
  n = index
  stride = tonumber(args[4] or 4)
end

-- Walks the (team, category, puzzle) space with a stride per thread, so no two
-- threads answer the same puzzle for the same team.
function request()
  local k = n
  n = n + stride
  local team = k % teams
  local rest = math.floor(k / teams)
  local cat = rest % cats
  local points = math.floor(rest / cats) % puzzles * 10 + 10
  local body = string.format("id=t%05d&cat=cat%d&points=%d&answer=answer-%d", team, cat, points, points)
  return wrk.format("POST", "/answer", {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end

function response(status, headers, body)
  if body:find('"success"', 1, true) then accepted = accepted + 1 elseif not sample then sample = body end
end

function done(summary, latency, requests)
  local total = 0
  local refused
  for _, t in ipairs(threads) do
    total = total + t:get("accepted")
    refused = refused or t:get("sample")
  end
  io.write(string.format("accepted %d in %.2f s: %.0f awards/s\n", total,
    summary.duration / 1e6, total / (summary.duration / 1e6)))
  if refused then io.write("a refusal: " .. refused .. "\n") end
end
