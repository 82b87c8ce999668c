-- Load on /answer with wrong answers, the request a guessing team repeats.
--   wrk -t4 -c64 -d10s --latency -s bench/answer.lua http://127.0.0.1:8080 [-- TEAMID CAT POINTS]
-- Every request sends the same wrong answer for the puzzle given (default
-- "benchteam", category "bench", 100 points) as a form body.
local body = "id=benchteam&pid=wrk&cat=bench&points=100&answer=wrong"

function init(args)
  if args[1] then
    body = string.format("id=%s&pid=wrk&cat=%s&points=%s&answer=wrong", args[1],
                         args[2] or "bench", args[3] or "100")
  end
end

function request()
  return wrk.format("POST", "/answer",
                    {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
