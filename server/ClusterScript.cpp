#include "ClusterScript.h"

namespace chat::server {

// Every change of the shared view is one run of this script, so Redis makes it whole or
// not at all, and numbers it (the counter P:seq) in the same step as it publishes it: the
// numbers of P:events are the one order every node applies. The rules are the single
// server's (Rooms.h): a room's first member owns it, a room without members is gone, one
// login per account, and a second login takes the account over: the earlier session is
// taken off line ('T', for its node to end it) and the new one on, in one step, so that of
// any number of logins at once exactly one holds the account after.
//
// Keys, under the prefix P (KEYS[1]):
//   P:seq               the number of the last change
//   P:epoch             names this life of the data; a node that finds another one knows
//                       Redis lost what it held, and gives its share back (restore)
//   P:users             hash: account -> node \n connection \n nickname \n e-mail
//   P:order             sorted set: account, by the number of its login
//   P:rooms             sorted set: room, by the number of its creation
//   P:room:ROOM         list: the members, owner first
//   P:joined:ACCOUNT    set: the rooms the account is in (to leave them all at logout)
//   P:nodes             set: the nodes that have held a lease
//   P:lease:NODE        the node's lease, with a time to live
//   P:nodeusers:NODE    set: the node's accounts (to take them off line when it dies)
// Channels: P:events (the changes, "seq \n kind \n node \n conn \n account \n room \n
// nickname \n e-mail"), P:all (broadcasts), P:node:NODE (messages for one node).
const char* const kClusterScript = R"lua(
local P = KEYS[1]
local op = ARGV[1]

local function publish(kind, node, conn, account, room, nick, mail)
  local seq = redis.call('INCR', P .. ':seq')
  redis.call('PUBLISH', P .. ':events',
             table.concat({seq, kind, node, conn, account, room, nick, mail}, '\n'))
  return seq
end

local function user(account)
  local v = redis.call('HGET', P .. ':users', account)
  if not v then return nil end
  local node, conn, nick, mail = string.match(v, '^([^\n]*)\n([^\n]*)\n([^\n]*)\n([^\n]*)$')
  return {node = node, conn = conn, nick = nick, mail = mail}
end

local function setUser(account, u)
  redis.call('HSET', P .. ':users', account, table.concat({u.node, u.conn, u.nick, u.mail}, '\n'))
end

local function isMember(room, account)
  return redis.call('LPOS', P .. ':room:' .. room, account) ~= false
end

local function leaveRoom(room, account)
  local key = P .. ':room:' .. room
  redis.call('LREM', key, 1, account)
  redis.call('SREM', P .. ':joined:' .. account, room)
  if redis.call('LLEN', key) == 0 then redis.call('ZREM', P .. ':rooms', room) end
end

local function removeRoom(room)
  local key = P .. ':room:' .. room
  for _, m in ipairs(redis.call('LRANGE', key, 0, -1)) do
    redis.call('SREM', P .. ':joined:' .. m, room)
  end
  redis.call('DEL', key)
  redis.call('ZREM', P .. ':rooms', room)
end

-- conn '0': whichever connection of that node holds the account. kind 'T' (taken over by
-- a login from the address `from`) instead of 'O'.
local function logout(node, conn, account, kind, from)
  local u = user(account)
  if not u or u.node ~= node or (conn ~= '0' and u.conn ~= conn) then return 0 end
  for _, room in ipairs(redis.call('SMEMBERS', P .. ':joined:' .. account)) do
    leaveRoom(room, account)
  end
  redis.call('DEL', P .. ':joined:' .. account)
  redis.call('HDEL', P .. ':users', account)
  redis.call('ZREM', P .. ':order', account)
  redis.call('SREM', P .. ':nodeusers:' .. node, account)
  return publish(kind or 'O', node, u.conn, account, from or '', '', '')
end

-- The changes: node conn account [room | nickname e-mail [address]].
local node, conn, account, room = ARGV[2], ARGV[3], ARGV[4], ARGV[5]
if op == 'login' then
  local held = user(account)
  if held then logout(held.node, held.conn, account, 'T', ARGV[7]) end
  setUser(account, {node = node, conn = conn, nick = ARGV[5], mail = ARGV[6]})
  redis.call('SADD', P .. ':nodeusers:' .. node, account)
  local seq = publish('I', node, conn, account, '', ARGV[5], ARGV[6])
  redis.call('ZADD', P .. ':order', seq, account)
  return seq
elseif op == 'logout' then
  return logout(node, conn, account)
elseif op == 'create' then
  local key = P .. ':room:' .. room
  if redis.call('EXISTS', key) == 1 or not user(account) then return 0 end
  redis.call('RPUSH', key, account)
  redis.call('SADD', P .. ':joined:' .. account, room)
  local seq = publish('C', node, conn, account, room, '', '')
  redis.call('ZADD', P .. ':rooms', seq, room)
  return seq
elseif op == 'enter' then
  local key = P .. ':room:' .. room
  if redis.call('EXISTS', key) == 0 or isMember(room, account) or not user(account) then
    return 0
  end
  redis.call('RPUSH', key, account)
  redis.call('SADD', P .. ':joined:' .. account, room)
  return publish('E', node, conn, account, room, '', '')
elseif op == 'leave' then
  if not isMember(room, account) then return 0 end
  leaveRoom(room, account)
  return publish('L', node, conn, account, room, '', '')
elseif op == 'destroy' then
  if redis.call('LINDEX', P .. ':room:' .. room, 0) ~= account then return 0 end
  removeRoom(room)
  return publish('D', node, conn, account, room, '', '')
elseif op == 'remove' then
  if redis.call('EXISTS', P .. ':room:' .. room) == 0 then return 0 end
  removeRoom(room)
  return publish('X', node, conn, account, room, '', '')
elseif op == 'nickname' or op == 'mail' then
  local u = user(account)
  if not u or u.node ~= node then return 0 end
  if op == 'nickname' then u.nick = ARGV[5] else u.mail = ARGV[6] end
  setUser(account, u)
  return publish(op == 'nickname' and 'N' or 'M', node, conn, account, '', u.nick, u.mail)

-- The whole view for a node that starts or lost track: ARGV[2] is the epoch to set when
-- there is none. {epoch, seq, {account, user, ...}, {room, {members}, ...}}
elseif op == 'snapshot' then
  local epoch = redis.call('GET', P .. ':epoch')
  if not epoch then
    epoch = ARGV[2]
    redis.call('SET', P .. ':epoch', epoch)
  end
  local users = {}
  for _, a in ipairs(redis.call('ZRANGE', P .. ':order', 0, -1)) do
    users[#users + 1] = a
    users[#users + 1] = redis.call('HGET', P .. ':users', a) or ''
  end
  local rooms = {}
  for _, r in ipairs(redis.call('ZRANGE', P .. ':rooms', 0, -1)) do
    rooms[#rooms + 1] = r
    rooms[#rooms + 1] = redis.call('LRANGE', P .. ':room:' .. r, 0, -1)
  end
  return {epoch, redis.call('GET', P .. ':seq') or '0', users, rooms}

-- A node gives back the view it knew after Redis lost its data: node, then the number of
-- users and each one's node account conn nickname e-mail (in order of login), then the number
-- of rooms and each one's name, number of members and members (owner first). The first node
-- to give it back sets it up as it was; the others only add what is missing. Every node
-- named gets a lease of its own length, so that a node still reconnecting is not taken for
-- dead, and one that died meanwhile is, once that lease runs out.
elseif op == 'restore' then
  local i = 4
  for _ = 1, tonumber(ARGV[3]) do
    local n, a = ARGV[i], ARGV[i + 1]
    if redis.call('HEXISTS', P .. ':users', a) == 0 then
      setUser(a, {node = n, conn = ARGV[i + 2], nick = ARGV[i + 3], mail = ARGV[i + 4]})
      redis.call('SADD', P .. ':nodeusers:' .. n, a)
      redis.call('ZADD', P .. ':order', redis.call('INCR', P .. ':seq'), a)
      if redis.call('SADD', P .. ':nodes', n) == 1 then
        redis.call('SET', P .. ':lease:' .. n, '1', 'PX', ARGV[#ARGV], 'NX')
      end
    end
    i = i + 5
  end
  local rooms = tonumber(ARGV[i])
  i = i + 1
  for _ = 1, rooms do
    local r, count = ARGV[i], tonumber(ARGV[i + 1])
    i = i + 2
    for _ = 1, count do
      local a = ARGV[i]
      i = i + 1
      if user(a) and not isMember(r, a) then
        redis.call('RPUSH', P .. ':room:' .. r, a)
        redis.call('SADD', P .. ':joined:' .. a, r)
        redis.call('ZADD', P .. ':rooms', 'NX', redis.call('INCR', P .. ':seq'), r)
      end
    end
  end
  redis.call('SADD', P .. ':nodes', node)
  return publish('Z', node, '0', '', '', '', '')

-- Takes the users of every node whose lease has run out off line, once: the script runs
-- whole, so two nodes that both notice find the work done by the first.
elseif op == 'reap' then
  local gone = 0
  for _, n in ipairs(redis.call('SMEMBERS', P .. ':nodes')) do
    if n ~= node and redis.call('EXISTS', P .. ':lease:' .. n) == 0 then
      for _, a in ipairs(redis.call('SMEMBERS', P .. ':nodeusers:' .. n)) do
        if logout(n, '0', a) ~= 0 then gone = gone + 1 end
      end
      redis.call('DEL', P .. ':nodeusers:' .. n)
      redis.call('SREM', P .. ':nodes', n)
    end
  end
  return gone
end
return redis.error_reply('unknown operation ' .. tostring(op))
)lua";

}  // namespace chat::server
