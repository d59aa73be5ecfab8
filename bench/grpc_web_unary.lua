-- wrk script of the call-rate benchmark: every request is the same binary gRPC-Web call of
-- the schema's Remove with no ids (a 5-byte frame holding an empty message). An answer that
-- is not status 200 with a trailer of grpc-status 0 counts as bad; the total is printed at
-- the end as "bad answers: N".
wrk.method = "POST"
wrk.path = "/Service/Remove"
wrk.headers["Content-Type"] = "application/grpc-web+proto"
wrk.headers["X-Grpc-Web"] = "1"
wrk.body = "\0\0\0\0\0"

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  bad = 0
end

function response(status, headers, body)
  if status ~= 200 or not body:find("grpc%-status: ?0\r\n") then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("bad")
  end
  io.write(string.format("bad answers: %d\n", total))
end
