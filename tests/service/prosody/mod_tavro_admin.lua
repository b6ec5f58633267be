-- Account and roster administration for the test service. Only the JID named
-- by "tavro_admin" may use it: it creates and checks accounts for the
-- registration endpoint and links a device and a workstation with a mutual
-- subscription, as the bot's register command needs.
local usermanager = require "core.usermanager";
local rostermanager = require "core.rostermanager";
local st = require "util.stanza";
local jid_bare = require "util.jid".bare;
local jid_split = require "util.jid".split;
local nodeprep = require "util.encodings".stringprep.nodeprep;

local xmlns = "urn:tavro:test:admin";
local host = module.host;
local admin = module:get_option_string("tavro_admin");
local accounts = module:get_option("tavro_accounts", {});

module:hook_global("server-started", function ()
	for user, password in pairs(accounts) do
		if usermanager.user_exists(user, host) then
			usermanager.set_password(user, password, host, nil);
		else
			usermanager.create_user(user, password, host);
		end
	end
end);

local function local_node(text)
	local node, h = jid_split(text or "");
	if h ~= host or not node then return nil; end
	return node;
end

local function set_item(owner, contact, name)
	local roster = rostermanager.load_roster(owner, host);
	if not roster then return false; end
	if name then
		roster[contact] = { subscription = "both", name = name, groups = {} };
	else
		roster[contact] = nil;
	end
	if not rostermanager.save_roster(owner, host, roster, contact) then return false; end
	rostermanager.roster_push(owner, host, contact);
	return true;
end

-- Sends the current presence of every session of `from_node` to `to_bare`,
-- or an unavailable presence when the two are being unlinked.
local function share_presence(from_node, to_bare, available)
	local user = prosody.bare_sessions[from_node .. "@" .. host];
	if not user then return; end
	for _, session in pairs(user.sessions) do
		if session.presence then
			local pres;
			if available then
				pres = st.clone(session.presence);
			else
				pres = st.presence({ type = "unavailable" });
			end
			pres.attr.from, pres.attr.to = session.full_jid, to_bare;
			module:send(pres);
		end
	end
end

local actions = {};

function actions.create(cmd)
	local user = nodeprep(cmd.attr.user or "");
	local password = cmd.attr.password or "";
	if not user or user == "" or password == "" then return "bad-request"; end
	if usermanager.user_exists(user, host) then return "conflict"; end
	if not usermanager.create_user(user, password, host) then return "internal-server-error"; end
	return nil;
end

function actions.check(cmd)
	local user = nodeprep(cmd.attr.user or "");
	if not user or not usermanager.user_exists(user, host) then return "item-not-found"; end
	if not usermanager.test_password(user, host, cmd.attr.password or "") then return "not-authorized"; end
	return nil;
end

function actions.exists(cmd)
	local user = nodeprep(cmd.attr.user or "");
	if not user or not usermanager.user_exists(user, host) then return "item-not-found"; end
	return nil;
end

local function link(cmd, on)
	local device, workstation = local_node(cmd.attr.device), local_node(cmd.attr.workstation);
	if not device or not workstation then return "bad-request"; end
	if not usermanager.user_exists(device, host) or not usermanager.user_exists(workstation, host) then
		return "item-not-found";
	end
	local device_bare, workstation_bare = device .. "@" .. host, workstation .. "@" .. host;
	if not set_item(device, workstation_bare, on and (cmd.attr.name or workstation) or nil)
	or not set_item(workstation, device_bare, on and device_bare or nil) then
		return "internal-server-error";
	end
	share_presence(workstation, device_bare, on);
	share_presence(device, workstation_bare, on);
	return nil;
end

-- Drops every session of a device, as a lost connection would: the client's
-- reconnection can then be tested without restarting the shared server.
function actions.kick(cmd)
	local device = local_node(cmd.attr.device);
	if not device then return "bad-request"; end
	local user = prosody.bare_sessions[device .. "@" .. host];
	if not user then return "item-not-found"; end
	for _, session in pairs(user.sessions) do
		session:close({ condition = "connection-timeout" });
	end
	return nil;
end

function actions.link(cmd) return link(cmd, true); end
function actions.unlink(cmd) return link(cmd, false); end

module:hook("iq-set/host/" .. xmlns .. ":command", function (event)
	local origin, stanza = event.origin, event.stanza;
	if origin.type ~= "c2s" or jid_bare(stanza.attr.from) ~= admin then
		origin.send(st.error_reply(stanza, "auth", "forbidden"));
		return true;
	end
	local cmd = stanza.tags[1];
	local action = actions[cmd.attr.action or ""];
	if not action then
		origin.send(st.error_reply(stanza, "modify", "bad-request"));
		return true;
	end
	local err = action(cmd);
	if err then
		local kind = (err == "conflict" or err == "bad-request") and "modify" or (err == "not-authorized" and "auth" or "cancel");
		origin.send(st.error_reply(stanza, kind, err));
	else
		origin.send(st.reply(stanza));
	end
	return true;
end);
