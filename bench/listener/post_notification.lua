-- POSTs a 1 KiB JSON notification on every request; every 1000th request collects the
-- pending list instead, as an agent session would, so memory stays bounded.
local body = '{"event":"dispatch","pad":"' .. string.rep("x", 995) .. '"}'
local headers = { ["Content-Type"] = "application/json" }
local counter = 0

request = function()
  counter = counter + 1
  if counter % 1000 == 0 then
    return wrk.format("GET", "/pending")
  end
  return wrk.format("POST", "/wakeup", headers, body)
end
