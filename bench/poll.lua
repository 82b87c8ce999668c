-- Teams polling /state as the web client does: each request carries the ETag
-- of the document the team last got, so an unchanged state comes back as 304.
-- Paced, not a closed loop: every connection waits DELAY ms after each
-- response, so C connections offer about C * 1000 / DELAY requests a second
-- (a little less as responses slow down).
--   wrk -t4 -c100 -d60s --latency -s bench/poll.lua URL -- TEAMS DELAY [no-etag]
-- With "no-etag" no ETag is sent: every poll gets the whole document.
local threads = {}

function setup(thread)
  thread:set("index", #threads)
  table.insert(threads, thread)
end

function init(args)
  teams = tonumber(args[1] or 500)
  pause = tonumber(args[2] or 150)
  keepTags = args[3] ~= "no-etag"
  tags = {}
  n = index
  current = nil
  fresh, unchanged, bytes = 0, 0, 0
end

function delay()
  return pause
end

function request()
  current = string.format("t%05d", n % teams)
  n = n + #threads * 37
  local headers = {}
  if tags[current] then headers["If-None-Match"] = tags[current] end
  return wrk.format("GET", "/state?id=" .. current, headers)
end

function response(status, headers, body)
  if status == 304 then
    unchanged = unchanged + 1
  else
    fresh = fresh + 1
    bytes = bytes + #body
    if keepTags then tags[current] = headers["ETag"] end
  end
end

function done(summary, latency, requests)
  local f, u, b = 0, 0, 0
  for _, t in ipairs(threads) do
    f = f + t:get("fresh")
    u = u + t:get("unchanged")
    b = b + t:get("bytes")
  end
  io.write(string.format("200: %d (mean body %.0f bytes), 304: %d, %.0f req/s\n", f,
    f > 0 and b / f or 0, u, (f + u) / (summary.duration / 1e6)))
  io.write(string.format("latency p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms\n",
    latency:percentile(50) / 1000, latency:percentile(90) / 1000, latency:percentile(99) / 1000,
    latency.max / 1000))
end
