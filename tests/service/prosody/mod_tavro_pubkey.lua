-- Lets a local user create and own the one node that carries its public key
-- ("urn:xmpp:pubkey:" followed by its user name), without being an admin.
local jid_split = require "util.jid".split;

local user_host = module:get_option_string("tavro_user_host");
local prefix = "urn:xmpp:pubkey:";

local service = module:depends("pubsub").get_service();
local stock_affiliation = service.config.get_affiliation;

service.config.get_affiliation = function (actor, node, action)
	if action == "create" and type(actor) == "string" and type(node) == "string" then
		local user, host = jid_split(actor);
		if user and host == user_host and node == prefix .. user then
			return "owner";
		end
	end
	return stock_affiliation(actor, node, action);
end
